crater
set seed 1;zero 256 256;crater 1;list
crater 5 1 1 0.5
set seed 3;zero 64 64;crater 20;save c1.mat;set seed 3;zero 64 64;crater 20;save c2.mat
zero 32 32;crater 0;crater -3;list
set seed 2;zero 16 16;crater 3 1 1e30 2;list
set seed 4;zero 16 16;crater 2500;set seed 5;crater 999;list
set seed 2;zero 16 16;crater 3 1 -1e30 2;crater 3 1 -1e6 2;list
