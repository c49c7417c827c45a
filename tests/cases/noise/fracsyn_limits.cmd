# Size and dimension limits: refusals leave the stack as it was.
fracsyn 2
fracsyn 16 4.01
fracsyn 16 -0.5
fracsyn 100000
set seed 1
fracsyn 3 0
fracsyn 4 4
fracsyn 5 2.345
list
