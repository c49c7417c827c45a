name inner
list
