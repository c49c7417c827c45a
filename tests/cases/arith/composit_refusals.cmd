add
const 1 2 2;sub
const 1 3 3;mul
clear
zero 8 8;const 1 2 2;add 8 0
list
clear
zero 8 8;const 1 2 2;add 0 8
list
clear
load y.pgm;load x.pgm;ADD
list
Rmag
comx
clear
zero 2 2;zero 2 2;cjoin;zero 2 2;zero 2 2;cjoin;add
clear
zero 4 4;zero 2 2;zero 2 2;cjoin;div
clear
load y.pgm;load y.pgm;load x.pgm;cjoin;sub;list;csplit;save real.oct;pop;save imag.oct
