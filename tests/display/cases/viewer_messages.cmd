const 0.5 256 16
view3d
H
?
xyz 1 2
map foo
Map
R x.pgm
S5
V
S4
S-3
S2
Q
view3d S9 G7 bogus
P0
V
Q
view3d
Q
set
