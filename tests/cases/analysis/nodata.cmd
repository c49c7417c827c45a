set tile_mode off
seed 7
random 6 5
const nan 1 1
add 2 1
const inf 1 1
add 5 4
list
tile?
histogram 4
normalize
list
equalize
save eq.oct
pop
seed 7;random 6 5;const nan 1 1;add 2 1
smooth 0.5;save smooth.oct;pop
seed 7;random 6 5;const nan 1 1;add 2 1
nsmooth 2;save nsmooth.oct;pop
seed 7;random 6 5;const nan 1 1;add 2 1
diff;save diff.oct;pop
seed 7;random 6 5;const nan 1 1;add 2 1
dif2;save dif2.oct;pop
seed 7;random 6 5;const nan 1 1;add 2 1
lslope 0.1 3;save lslope.oct;pop
seed 7;random 6 5;const nan 1 1;add 2 1
fillbasin 2;save fill.oct
flowmap;save river.oct;list
clear
seed 7;random 6 5;* 100;const nan 1 1;add 2 1
slope C10;save slope.oct;pop
seed 7;random 6 5;* 100;const nan 1 1;add 2 1
slope percent C10;save slopep.oct;pop
seed 7;random 6 5;* 100;const nan 1 1;add 2 1
aspect;save aspect.oct;pop
seed 7;random 6 5;* 100;const nan 1 1;add 2 1
tri;save tri.oct;pop
seed 7;random 6 5;* 100;const nan 1 1;add 2 1
tpi;save tpi.oct;pop
seed 7;random 6 5;* 100;const nan 1 1;add 2 1
roughness;save rough.oct;list
slope degrees C0
aspect 3
sl;list
