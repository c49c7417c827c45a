set seed 1;fracsyn 64 2.2;set seed 2;erode 5000 masks;list
erode 10 masks 3
erode 10 0.05 4 0.3 0.3 0.01 2 30 0.01 4 11
list
clear;set seed 1;fracsyn 32 2.2;set seed 2;erode 2000 masks;save eroded.oct;pop;save flow.oct;pop;save wear.oct;pop;save deposit.oct
