list
pop
dup
swap
rot
rot3
name x
zero 3 2
list
const 7.25 4 4
const 0.5
const 0.5 64
list
swap
list
pop;pop;pop
pop
clear
list
