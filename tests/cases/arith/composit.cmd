# Y = (1 2 / 3 4) combined with X = (1 1 / 2 0)
load y.pgm;load x.pgm;sub;list;save sub.oct
load y.pgm;load x.pgm;div;save div.oct
load y.pgm;load x.pgm;add;save add.oct
load y.pgm;load x.pgm;mul;save mul.oct
load y.pgm;load x.pgm;exp;save exp.oct
load y.pgm;load x.pgm;rmag;save rmag.oct
load y.pgm;load x.pgm;COMPOS;save compos.oct
load y.pgm;load x.pgm;comn;save comneg.oct
# a 2 x 2 patch at the corner of an 8 x 8 field
set tile_mode on;zero 8 8;const 1 2 2;add 7 7;save on.oct
set tile_mode off;zero 8 8;const 1 2 2;add 7 7;save off.oct
set tile_mode auto;zero 8 8;const 1 2 2;add 7 7;save auto_flat.oct
load ramp.pgm;const 1 2 2;add 4 2;save auto_ramp.oct
load ramp.pgm;const 2 2 2;mul 3 1;save patch.oct
