depfill
load tree.asc;streams 1 strahler;save tree_strahler.oct;pop;streams 3;save tree_streams.oct
pop;flowacc;save tree_cells.oct;pop;flowacc area;save tree_area.oct;info;pop;basins;save tree_basins.oct
pop;flowacc dinf;save tree_dinf.oct;pop;flowacc mfd;save tree_mfd.oct;pop;pop
load pits.asc;depfill;save pits_filled.oct;depfill epsilon;save pits_epsilon.oct;flowacc;save pits_cells.oct
pop;pop;load pits.asc;depfill eps;save pits_epsilon_direct.oct;list
load pits.asc;breach;save pits_breached.oct;pop;load pits.asc;breach 0.5;save pits_kept.oct;pop
breach -1
breach deep
breach 1 2
depfill flat
flowacc d9
streams
streams 0
streams 2.5
streams 31
streams 1e30 strahler
streams 3 horton
basins now
twi please
const 7 1 1
depfill
breach
flowacc
pop;const 7 4 3
depfill
flowacc
basins
streams 1
twi
cswap
depfill
flowacc
twi
cswap;pop;load void.asc
depfill
flowacc mfd
basins
twi
const 1 4 4;yslope
flowacc area
list
