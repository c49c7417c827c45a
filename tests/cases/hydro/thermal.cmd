thermal
set seed 4;fracsyn 64 2.4;thermal;list
thermal -1
thermal 5 steep
ther 5 0.1 2
thermal 5 0.1 0.5 6
thermal 5 masks 6
list
thermal 20 0.01 0.5 masks;list
clear;set seed 3;random 8 8;thermal 3 0 0.5;save spike.oct
clear;set seed 3;random 8 8;set tile_mode on;thermal 3 0 0.5;save spike_wrap.oct;set tile_mode auto
clear;const 1 4 4;const 0 4 4;cjoin;thermal
