set histbins 1
set nskip 0
set graphmode 9
set randgauss yes
set echo_cmd t
set v true
set seed -42
set tolerance 0.5
set sl- 2.5
set sl-s 0.25
set sigbits 0
set sigbits 12
set sigbits x
set til on
set tile_mode o
set shader s
set shader q
set ti 1
set
set randgauss t;set histbins abc;set nskip -5;set graphmode -2;set tile_mode OFF;set shader w;set v FALSE;set
seed -2147483648
seed
seed 99999999999
seed
set foo 1
set formats x
