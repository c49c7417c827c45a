last 5
const 1 2 2
dup
last 2
last
