"""Makes the DEMs of the geography tests with GDAL: python3 make_dems.py DIR.

Each case NAME gives DIR/NAME.tif and DIR/NAME.f32, the values a reader must
give (float32, NaN where the file says nodata). Also an SRTM tile
DIR/N36W084.hgt (with N36W084.f32) made by GDAL's SRTMHGT driver."""

import os
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
out = sys.argv[1]

# name, GDAL type, numpy type, EPSG, north-up, nodata (None: none)
CASES = [
    ("i16_utm", gdal.GDT_Int16, np.int16, 32633, True, -32768),
    ("i16_ll", gdal.GDT_Int16, np.int16, 4326, False, -9999),
    ("u16_utm", gdal.GDT_UInt16, np.uint16, 32633, True, None),
    ("f32_utm", gdal.GDT_Float32, np.float32, 32633, True, -9999),
    ("f32_ll", gdal.GDT_Float32, np.float32, 4326, False, float("nan")),
    ("f64_utm", gdal.GDT_Float64, np.float64, 32633, False, float("nan")),
    ("f64_ll", gdal.GDT_Float64, np.float64, 4326, True, -32768),
    # Tie point on the first element's centre (PixelIsPoint), heights in feet.
    ("i16_pt", gdal.GDT_Int16, np.int16, 32633, True, -9999),
    # A reference system of its own, without an EPSG code (EPSG 0 here).
    ("f32_lcc", gdal.GDT_Float32, np.float32, 0, True, -9999),
]

LCC = "+proj=lcc +lat_0=46.5 +lon_0=3 +lat_1=49 +lat_2=44 +x_0=700123 +y_0=6600456 +ellps=GRS80 +units=m +no_defs"


def srs_wkt(epsg):
    s = osr.SpatialReference()
    if epsg:
        s.ImportFromEPSG(epsg)
    else:
        s.ImportFromProj4(LCC)
    return s.ExportToWkt()


def write(path, driver, a, gt, epsg, nodata, gtype, options=(), point=False):
    h, w = a.shape
    mem = gdal.GetDriverByName("MEM").Create("", w, h, 1, gtype)
    if point:
        mem.SetMetadataItem("AREA_OR_POINT", "Point")
    mem.SetGeoTransform(gt)
    mem.SetProjection(srs_wkt(epsg))
    band = mem.GetRasterBand(1)
    band.SetUnitType("ft" if point else "metre")
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(a)
    gdal.GetDriverByName(driver).CreateCopy(path, mem, options=list(options))


def expected(a, mask, nodata):
    e = a.astype(np.float32)
    if nodata is not None:
        e[mask] = np.nan
    return e


for name, gtype, dtype, epsg, north_up, nodata in CASES:
    h, w = 23, 37
    y, x = np.mgrid[0:h, 0:w]
    a = 200.0 + 3 * x + 7 * y + (x * y) % 11
    if np.dtype(dtype).kind == "f":
        a = a + 0.25 - 1e-3 * x * y
    mask = (x * 3 + y * 5) % 13 == 0
    a = a.astype(dtype)
    if nodata is not None:
        a[mask] = nodata
    if epsg in (0, 32633):
        step, x0, top = 30.0, 500000.0, 4100000.0
    else:
        step, x0, top = 1.0 / 1200, 14.5, 46.25
    gt = [x0, step, 0, top, 0, -step] if north_up else [x0, step, 0, top - h * step, 0, step]
    tiled = ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"] if name.endswith("ll") else []
    write(os.path.join(out, name + ".tif"), "GTiff", a, gt, epsg, nodata, gtype, ["COMPRESS=DEFLATE"] + tiled,
          point=name.endswith("pt"))
    expected(a, mask, nodata).tofile(os.path.join(out, name + ".f32"))

# An SRTM tile: 1201 x 1201 samples centred on whole multiples of 3", the
# south-west one on 36 N, 84 W; -32768 marks voids.
n = 1201
s = 1.0 / (n - 1)
y, x = np.mgrid[0:n, 0:n]
a = ((x * 7 + y * 3) % 2500 - 50).astype(np.int16)
mask = (x + 2 * y) % 101 == 0
a[mask] = -32768
tif = os.path.join(out, "srtm.tif")
write(tif, "GTiff", a, [-84 - s / 2, s, 0, 37 + s / 2, 0, -s], 4326, -32768, gdal.GDT_Int16)
gdal.Translate(os.path.join(out, "N36W084.hgt"), tif, format="SRTMHGT")
expected(a, mask, -32768).tofile(os.path.join(out, "N36W084.f32"))
