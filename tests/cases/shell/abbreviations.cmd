LOAD x.pgm
lo x.pgm;loadfile x.pgm
l x.pgm
list
load ?
LoAd ? x.pgm
l
l s;l b;l v
quitting;version
