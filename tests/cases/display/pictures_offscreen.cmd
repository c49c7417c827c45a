# Off screen no display is needed, and snap writes the last picture drawn.
snap first.png
relief r.png
const 0.5 64 32
show
snap picture.pgm
snap
snap picture.png
view3d W0
q
snap view.png
relief
relief r.jpg
relief r.png sunset
relief r.png C0
relief r.png Zbig
relief r.png
relief r.png grey Z2 C0.1 A300 H40
rel r2.png pl
list
