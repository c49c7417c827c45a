erode
set seed 1;random 64 64;smooth;smooth;set seed 2;erode 5000;list;set
erode -1;list
erode 10 0.05 4 0.1 0.1 0.05 40
erod 10 2
erode 10 0.05 4 0.1 0.1 0.05 3 30 0.01 -1
list
clear;const 1 4 4;const 0 4 4;cjoin;erode;list
clear;set seed 3;random 64 48;smooth;set seed 9;erode 3000;save e1.mat;set seed 3;random 64 48;smooth;set seed 9;erode 3000;save e2.mat
clear;zero 300 400;erode;list
clear;const 0.5 1 50;erode 1000;list;const 0.25 50 1;set tile_mode on;erode 1000;list;set tile_mode auto
clear;set seed 5;random 32 32;smooth;set seed 6;ero 500 0.3 8 0.2 0.2 0.02 2 64 0.02 10;list
er 5
