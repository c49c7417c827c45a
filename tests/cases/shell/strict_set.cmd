set strict TRUE
set
zero 4 4
swap
version
