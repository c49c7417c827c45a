yslope
zero 4 4;yslope;save ys.oct
yslope 1.5
yslope 0.5 1 -1
pop;zero 4 4;yslope 0 1 1;list
pop;zero 4 4;yslope 0 2 0;list
pop;zero 4 4;yslope 0.75 1 1;save ys75.oct
gauss 1.2
gauss 0.5 -0.1
ring 1.2
gauss nan
set tile_mode off;zero 4 4;gauss;save g.oct
zero 8 8;gauss 0 0.5 0.1 1;save gcut.oct
zero 8 8;ring;save r.oct
clear;const 1 1 3;yslope 1 0.750054955 1;- 1;save ysround.oct
set tile_mode on;zero 8 8;gauss 0 0.5 0.1 1;save gwrap.oct;list
zero 6 6;ring 0.25 1 0.3 0.3 1;save rwrap.oct
