evolve
set tile_mode off
const 0.5 4 4;const 0 4 4;cjoin;evolve
clear;set seed 3;fracsyn 32 2.2;evolve 10 K-1
evolve -3
evolve 2.5
evolve dt0
evolve S2
evolve M9
evolve steep
evolve 5 kmap
clear;zero 16 16;set seed 3;fracsyn 32 2.2;evolve 5 kmap
clear;const -1 32 32;set seed 3;fracsyn 32 2.2;evolve 5 pmap
clear;const 0.5 4 4;const 0 4 4;cjoin;set seed 3;fracsyn 32 2.2;evolve 5 umap
list
clear;set seed 4;random 32 32;set seed 5;random 32 32;set seed 3;fracsyn 32 2.2;evol 5 kmap umap pmap D0 u0.2 k2 m0.4
list
evol 5 kmap umap D0 u0.2 k2 m0.4
list
evolve K0.5 DT2
list
