load twin.pgm;peak 0 0;save twin00.oct
load q.pgm;rescale 256;list;peak 0 0;sample 0 0;peak;sample 0.5;list
zero 256 256;sample 0.5;sample 255.6 0.9999
clear;const 1 2 2;cswap;diff
dif2
lslope
lcurve 0.1 3
set tile_mode off;load terr.pgm;diff;save g1.oct
pop;load terr.pgm;dif2;save g2.oct
pop;load terr.pgm;lcurve 1 4;save lc.oct
set tile_mode on;pop;load terr.pgm;lslope 2 3;save lsw.oct
pop;load terr.pgm;smooth 0.25;save sm25.oct
