# Without -offscreen and without a display: no picture, but relief needs none.
const 0.5 16 8
show
snap x.png
relief r.png
