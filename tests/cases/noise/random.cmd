# random draws one bell-shaped or uniform value per element, and a fixed seed repeats it.
random
set seed 3
random 6 4
tshow
list
set seed 3
random 6 4
tshow
set randgauss FALSE
set seed 3
random 6 4
list
random 0 4
list
