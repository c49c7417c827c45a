# One infinite element is nodata to every neighbourhood command: it stays
# where it is and no other element becomes NaN or infinite.
set tile_mode off
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;info
seed 1;erode 1000;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;seed 1;erode 1000 masks;info;pop;info;pop;info;pop;info;clear
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;thermal 10;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;thermal 10 0 1;info
seed 5;fracsyn 64 2.2;const -inf 1 1;add 20 30;thermal 10;info
seed 5;fracsyn 64 2.2;const -inf 1 1;add 20 30;seed 1;erode 1000;info
set tile_mode on
seed 5;fracsyn 64 2.2;const inf 1 1;add 0 0;seed 1;erode 1000;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 0 0;thermal 10;info
set tile_mode off
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;smooth;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;nsmooth 3;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;diff;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;dif2;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;lslope 0.001 3;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;lcurve 0.001 3;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;slope;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;aspect;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;tri;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;tpi;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;roughness;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;fillbasin 2;info
seed 5;fracsyn 64 2.2;const inf 1 1;add 20 30;flowmap;info
