# normalize, negate and their refusals.
normalize
negate
const 0.5 4 4
normalize
negate
set seed 4
random 5 5
normalize
list
normalize -2 6
list
negate
list
cfillarray 4 4
normalize 0 1
list
