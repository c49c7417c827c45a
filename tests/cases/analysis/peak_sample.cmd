sample 0
load p.pgm
peak;save p1.oct
pop;load p.pgm;peak 0 0;save p00.oct
pop;load p.pgm;peak -0.25 7;save pneg.oct
sample
sample 0.5
sample 2 1
sample 1 1
sample 0.999 0
sample -5 500
sample 1 2 3
sample nan x
const 1 2 2;cswap;sample 1 1;peak
