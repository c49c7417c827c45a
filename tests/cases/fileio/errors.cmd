# Files that cannot be loaded leave the stack as it was.
load nothing.pgm
load junk.oct
load odd.pot
load bad.tga
load ga.png
list
load UPPER.PGM
# A name too short for an extension.
save ab
load ab
# Values outside 0..1 go only to MAT and Octave files.
load range.mat
save range.png
save range.MAT
save ab
save range.oct
load cplx.mat
save cplx.oct
save cplx.mat
save cplx.xyz
