set strict TRUE
# a comment, help and a tile answer are fine
zero 4 4; tile?
load ?
version
