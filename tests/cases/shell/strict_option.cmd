# -strict: the first failure ends the file
zero 4 4
smooth abc
version
