# A short ASCII grey map with a comment, written back in every format.
load hand.pgm
save out.pgm
save out.pg8
save out.oct
save out.mat
save out.tga
save out.raw
load out.pg8
load out.mat
# Binary samples are divided by 255 whatever the maximum.
load bytes.pg8
save bytes.pgm
