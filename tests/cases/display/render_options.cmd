# render and relief refuse what they cannot use and write nothing.
render r.png
render
seed 3
fracsyn 32 2.2
render ok.png 40x30 ramp.txt W0.3 S2
render ok.gif 2 20x10 V90 E60 D3 F0 Z2 A100 H50 C0.5
render r.jpg
render r.gif
render r.gif 0
render r.gif 361
render r.gif 1.5
render r.png 0x10
render r.png 70000x10
render r.gif 2 9000x10
render r.gif 2 transparent
render r.png fov0
render r.png fov180
render r.png Kx
render r.png K1
render r.png K10,20,30,40
render r.png K10,20
render r.png sun:300,0,0
render r.png water:1,2
render r.png L40
render r.png I-1
render r.png Q0
render r.png scalebar
render r.png 9000x8000 E90 legend
render r.mp4 2 transparent
render r.png T
render r.png T nosuch.png
render r.png T ramp.txt
render r.png Qx
render r.png C0
render r.png Z0
render r.png Z-1
render r.png Hhigh
render r.png S5
render r.png S1.5
render r.png nosuch.txt
relief r.png Wdeep
relief r.png I0
const 0.5 1 8
render r.png
rend r.png 2x2
list
