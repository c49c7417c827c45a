# Through GDAL: a DEM saved as ERDAS IMG and netCDF and loaded again keeps its
# heights. Output types round, and refuse what they cannot hold. The words
# after a file name are checked. A nodata value that occurs among the
# heights is replaced on save.
load dem.asc
save dem.img
save dem.nc
load dem.img
load dem.nc
save dem16.tif Int16
load dem16.tif
save small.tif Byte
save dem.gpkg Float64
save dem.tif Int17
save dem.tif NOSUCH=1
save dem.tif COMPRESS=DEFLATE
load dem.tif
load dem.asc 2
load dem.asc O1
load dem.asc x
load dem.img 2
load missing.img
- 11075
save clash.asc
save clash.tif
save clash16.tif Int16
