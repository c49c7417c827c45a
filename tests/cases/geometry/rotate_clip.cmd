load r23.pgm
rotate
save r90.oct
pop;load r23.pgm;rotate 270;save r270.oct
pop;load r23.pgm;rotate 180;save r180.oct
rotate 45
rotate 90.7;list
load grid.pgm
clip 4 3 2 1;save c4321.oct
pop;load grid.pgm;clip 4 3 2;save c432.oct
pop;load grid.pgm;clip 4 3;save c43.oct
pop;load grid.pgm;clip 0 5
clip 5 0
pop;load grid.pgm;clip 8 8 3
clip 2000000000 2 2000000000 1
clip 1
const 1 4 4;cswap;rotate;clip 1 1
