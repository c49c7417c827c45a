cswap
load b.pgm;load a.pgm;cjoin;list;save j.mat
csplit;list;save re.oct;pop;save im.oct
cjoin;cswap;csplit;save swapped_re.oct
clear;load a.pgm;cswap;list;cmag;save mag.oct
cmag
cpolar
cint
csplit
clear;load a.pgm;cjoin
const 1 2 2;cjoin
clear;load b.pgm;load a.pgm;cjoin;cpolar;save polar.mat;crect;save rect.mat
clear;const 0 2 1;cswap;cpolar;save zero_polar.mat
clear;load a.pgm;cdiff;list;save d.mat;cint;save di.oct
clear;const 0.5 3 3;cdiff;save dconst.mat
