load q.pgm;load a.pgm;cjoin;rescale 4;list;csplit;save rs_re.oct;pop;save rs_im.oct
clear;const 1 8 8;const 2 8 8;cjoin;zedge;list;csplit;save ze_re.oct;pop;save ze_im.oct
clear;const 1 4 4;cswap;clip 2 2
half
double
rotate 45
clip 20 20
rotate 180
list
clear;load h53.pgm;clip 0 1 6 0
clip 0 1 5 0
clip 6 1
clip 2 2 -1 0
clip 2 1 3 2;list;save clip.oct
clear;load h53.pgm;rescale 2;save rs52.oct
set tile_mode on;load q.pgm;double 0 0;save dwrap.oct;set tile_mode auto
clear;load b.pgm;load a.pgm;joiny;save jy.oct;list
clear;load a.pgm;load q.pgm;cswap;joiny
load a.pgm;joinx
list
clear;const 1 5 5;zedge 0.5 2;save ze55.oct
load terr.pgm;zedge 0.3 1.5;save ze76.oct
