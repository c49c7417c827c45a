set tile_mode off;load terr.pgm;flowmap;save flow_clamped.oct
set tile_mode on;load terr.pgm;flowmap;save flow_wrapped.oct
set tile_mode off;load terr.pgm;fillbasin 2;save fill_clamped.oct
set tile_mode on;load terr.pgm;fillbasin 2;save fill_wrapped.oct
set tile_mode auto;clear;load small.pgm;fillbasin 3;save fill_auto.oct
clear;load longramp.pgm;flowmap;list
sample 1 1;sample 7 100;sample 12 201;sample 13 0;sample 5 0;sample 0 50;sample 13 202
clear;const 1 1 1;flowmap;list
clear;const 9 5 4;load ramp.pgm;cjoin;flowmap;list;save flow_complex.oct
