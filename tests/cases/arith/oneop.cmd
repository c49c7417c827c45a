# every operation word on the same field, written out as Octave text
load field.pgm;/ 10;save div.oct
load field.pgm;+ 0.5;* 2;- 1;save addmul.oct
load field.pgm;/ 10;- 0.5;^ 0.5;save pow.oct
load field.pgm;/ 10;- 0.5;pow 2;save pow2.oct
load field.pgm;/ 10;- 0.5;abs;save abs.oct
load field.pgm;sin;save sin.oct
load field.pgm;- 1;log;save log.oct
load field.pgm;/ 4;- 1;asin;save asin.oct
load field.pgm;tan;save tan.oct
load field.pgm;- 2;atan;save atan.oct
load field.pgm;- 2;INVERT;save invert.oct
load field.pgm;/ 10;floor 0.2;save floor.oct
load field.pgm;/ 10;floo 0.2 0.1;save floor_soft.oct
load field.pgm;/ 10;ceiling 0.8;save ceiling.oct
load field.pgm;/ 10;CEIL 0.8 0.1;save ceiling_soft.oct
load field.pgm;/ 10;- 0.5;mod 0.3;save modulus.oct
load field.pgm;/ 10;discrete 4;save discrete.oct
load field.pgm;/ 10;mod 0;save mod0.oct
