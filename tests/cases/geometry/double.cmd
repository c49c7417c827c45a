const 0.5 3 3;set seed 7;double;list
set tile_mode on;const 0.5 4 4;double 0.9;list
set tile_mode off;load q.pgm;double 0 0;save d00.oct
set seed 11;load q.pgm;double;save s1.mat;set seed 11;load q.pgm;double;save s2.mat
set seed 5;double -3 2;list
