# The spectrum alone: complex, named 1/fnoise, any size.
cfillarray
set seed 11
cfillarray 8 4
list
set seed 11
cfillarray 8 4 3.5
list
cfillarray 0 0
list
