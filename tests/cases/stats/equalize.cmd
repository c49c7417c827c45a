# equalize keeps the range, and refuses empty, complex and constant matrices.
equalize
set seed 4
cfillarray 4 4
equalize
const 1 3 3
equalize
set seed 4
random 20 20
equalize
list
equalize 0.5
set histbins 2
equalize
list
