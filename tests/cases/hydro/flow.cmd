flowmap
fillbasin
load ramp.pgm;flowmap;list;save river.oct
pop;set tile_mode off;flowmap;save river_tiled_off.oct
const 1 2 2;flowmap;save f22.oct
const 0.3 4 4;flowmap;save fconst.oct
load pit.pgm;fillbasin;save pit1.oct
pop;load pit.pgm;fillbasin 3 7;save pit3.oct
const 1 2 2;cswap;fillbasin
