const 1 2 2;name c
