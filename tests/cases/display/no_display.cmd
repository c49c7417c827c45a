show
view3d
const 0.5 256 16
show foo nc 4 W0
view3d P3 bar S9 G7
set
view3d
show
list
