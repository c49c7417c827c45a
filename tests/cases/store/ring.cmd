const 1 1 1
const 2 1 1
const 3 1 1
const 4 1 1
const 5 1 1
list
dup
list
rot3
list
rot
list
pop;pop
list
rot
list
const 9 1 1
rot
list
name averylongname12345
list
name ab
dup
name abcdefghijklmnopqrst
list
