const 0.25 30 30
view3d W1 S0
view3d
W
Q
view3d W1
list
