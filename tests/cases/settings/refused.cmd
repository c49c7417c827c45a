zero 4 4
set stacksize 2147483647
list
set stacksize 1e9
set stacksize 3.5
set histbins 1e9
set histbins 1e3
set tolerance nan
set tolerance inf
set sl-min -inf
set nskip 1e12
set graphmode 9
set graphmode 1e10
set sigbits 1e9
set sigbits 1e30
set stacksize 1e5
set
list
