# The exchange formats: float TIFF keeps any range, 16-bit raw heightmaps,
# OBJ and STL meshes with a height scale.
load range.mat
save range.tif
save range.tiff
load range.tif
sub
list
load range.mat
save range.r16
save range.obj 10
save range.stl 0.5
load cplx.mat
save cplx.tif
pop
load hand.pgm
save hand.r16
save hand.obj 2
save hand.stl
save hand.obj -3
save hand.stl high
save hand.png 7
load hand.r16
load odd.r16
load nothing.tif
load nothing.r16
load hand.obj
