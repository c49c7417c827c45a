const 0.5 8 8
view3d P2 T0 S1 X5
V
