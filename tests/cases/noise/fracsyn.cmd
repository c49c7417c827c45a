# A fixed seed reproduces the surface: both pictures below are the same.
set seed 7
fracsyn 16
list
tshow
set
set seed 7
fracsyn
tshow
list
