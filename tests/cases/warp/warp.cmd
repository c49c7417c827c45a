twist
load src.pgm;twist
clear;load src.pgm;zero 4 4;twist;save t0.oct;list
clear;load src.pgm;zero 4 4;bloom;save b0.oct
clear;load src.pgm;const 0 4 4;cswap;cwarp;save w0.oct;list
clear;load src.pgm;const 0.25 4 4;cswap;cswap;cwarp;save wshift.oct
set tile_mode on;clear;load src.pgm;const 0.25 4 4;cswap;cswap;cwarp;save wwrap.oct;set tile_mode auto
clear;load src.pgm;const 1.5707963 4 4;twist;save t90.oct
clear;load src.pgm;const 0.25 4 4;bloom;save bl.oct
clear;const 1 2 2;cswap;twist
clear;zero 2 2;const 1 2 2;cswap;bloom
clear;zero 2 2;const 1 2 2;cwarp
clear;const 1 2 2;cswap;cwarp
clear;zero 3 3;const 1 2 2;cswap;cwarp
