# Binary grey maps with a maximum above 255 hold two bytes a sample, most
# significant first, divided by the maximum.
load t16.pgm
sample 0 0
sample 0.5 0
sample 0 0.5
sample 0.5 0.5
save t16.mat
load deep.pgm
sample 0.34 0
save deep.mat
# A half sample at the end is not read.
load short16.pgm
save short16.mat
# Two bytes hold no more than 65535.
load over.pgm
