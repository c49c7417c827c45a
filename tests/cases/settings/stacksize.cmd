set stacksize 4;version
set stacksize 1
set stacksize abc
const 1 2 2
set stacksize 2
list
const 1 3 3
rot3
set stacksize 6
list
set stacksize 2000000000
list
