# A DEM keeps its metres, its georeference, its CRS and its nodata: loaded,
# operated on, clipped, rescaled, turned and saved. Generators make fields
# without geography, and saving NaN to an image format says what it wrote.
load dem.asc
list
info
dup
add
info
save twice.asc
clip 3 2 1 1
info
save clip.asc
pop
load dem.asc
rotate 90
info
rescale 8 6
info
save big.asc
load dem.asc
half
info
zero 3 3
list
info
load dem.asc
normalize
save dem.pgm
