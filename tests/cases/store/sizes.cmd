zero
const
random
const 1 2 2
zero
const 0.25
list
zero 0 5
zero -3 3
zero 5 0
const 1 -1
zero 1e30 1e30
zero 100000 100000
zero nan
const inf 2 2
const nan 2 2
zero 2 abc
list
