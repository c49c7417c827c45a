smooth
load s.pgm;smooth 0;save s0.oct
pop;load s.pgm;smooth 1;save s1.oct
pop;load s.pgm;smooth -1;save sneg.oct
set tile_mode on;pop;load s.pgm;smooth 1;save swrap.oct;set tile_mode off
pop;load s.pgm;nsmooth 1;save n1.oct;list
pop;load s.pgm;nsmooth 3;save n3.oct
pop;load s.pgm;nsmooth 0 2 5;save nband.oct
const 1 1 1;smooth 1;nsmooth;list
cswap;smooth;list;nsmooth
pop;load step.pgm;diff;save diff.oct
pop;load step.pgm;dif2;save dif2.oct
set tile_mode on;pop;load step.pgm;diff;save diffwrap.oct;set tile_mode off
DIFF
diff_long
const 1 3 3;diff;list;lslope
pop;load s.pgm;lslope 0.5 10;save ls.oct
pop;load s.pgm;lcurv 0.5 2;list
pop;load s.pgm;lslope 100 10
