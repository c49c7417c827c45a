zero 3 2
list
const 7.25 4 4
list
version
q
set
list v
foo
+5
rot 90
# a comment; version
