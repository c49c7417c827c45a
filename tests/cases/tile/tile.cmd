tile?
load board.pgm;tile?;list
load ramp.pgm;tile?;list
clear
const 0.5 4 4;tile?
set tolerance 0;tile?
set tolerance 0.8;load ramp.pgm;tile?
set tolerance 0.01
load column.pgm;tile?
rotate;tile?
set tile_mode on;load ramp.pgm;tile?
set tile_mode off;load board.pgm;tile?
