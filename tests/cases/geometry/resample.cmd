load q.pgm;rescale 4;save rs4.oct
pop;load q.pgm;rescale 2 2;save rs2.oct
rescale 0
rescale
load h53.pgm;half;save half.oct
const 0.25 3 3;half;list
const 1 1 1;half
clear
load b.pgm;load a.pgm;joinx;save jx.oct;list
clear;const 1 4 4;const 2 4 4;joiny;list
joinx
clear;set stacksize 2;const 1 1 1;const 2 1 1;joinx;list
set stacksize 4
const 1 8 8;zedge;save ze.oct
pop;const 1 8 8;zedge 1;list
pop;const 1 4 4;zedge 0.5 -1;save zeneg.oct
