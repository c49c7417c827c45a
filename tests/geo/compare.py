"""Compares rasters as GDAL reads them:
python3 compare.py [--grid-only | --any-nodata] A B ...

For each pair A B: the geotransform (to 1e-9 of the pixel size), the CRS
(the same WKT, or the same EPSG code), area or point, the unit (when A has
one) and the nodata value (these two unless --any-nodata) and, unless
--grid-only, every value as a 32-bit float (the nodata elements of A must
be nodata elements of B). Prints "A B ok" or "A B FAIL: why" a line."""

import math
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()


def nodata_equal(a, b):
    if a is None or b is None:
        return a is None and b is None
    return (math.isnan(a) and math.isnan(b)) or a == b


def crs_equal(a, b):
    if a == b:
        return True
    sa, sb = osr.SpatialReference(wkt=a), osr.SpatialReference(wkt=b)
    for s in (sa, sb):
        s.AutoIdentifyEPSG()
    return sa.IsSame(sb) or (sa.GetAuthorityCode(None) is not None and
                             sa.GetAuthorityCode(None) == sb.GetAuthorityCode(None))


def voids(v, nd):
    return np.isnan(v) if nd is None or math.isnan(nd) else (v == nd) | np.isnan(v)


def compare(a_path, b_path, grid_only, any_nodata):
    a, b = gdal.Open(a_path), gdal.Open(b_path)
    ga, gb = a.GetGeoTransform(), b.GetGeoTransform()
    scale = max(abs(ga[1]), abs(ga[5]), abs(ga[2]), abs(ga[4]))
    if any(abs(p - q) > 1e-9 * scale for p, q in zip(ga, gb)):
        return "geotransform %s != %s" % (ga, gb)
    if not crs_equal(a.GetProjection(), b.GetProjection()):
        return "CRS %s != %s" % (a.GetProjection()[:60], b.GetProjection()[:60])
    ba, bb = a.GetRasterBand(1), b.GetRasterBand(1)
    if not any_nodata and not nodata_equal(ba.GetNoDataValue(), bb.GetNoDataValue()):
        return "nodata %s != %s" % (ba.GetNoDataValue(), bb.GetNoDataValue())
    if not any_nodata and ba.GetUnitType() and ba.GetUnitType() != bb.GetUnitType():
        return "unit %r != %r" % (ba.GetUnitType(), bb.GetUnitType())
    if (a.GetMetadataItem("AREA_OR_POINT") or "Area") != (b.GetMetadataItem("AREA_OR_POINT") or "Area"):
        return "AREA_OR_POINT %s != %s" % (a.GetMetadataItem("AREA_OR_POINT"), b.GetMetadataItem("AREA_OR_POINT"))
    if grid_only:
        return None
    va = ba.ReadAsArray().astype(np.float32).astype(np.float64)
    vb = bb.ReadAsArray().astype(np.float32).astype(np.float64)
    if va.shape != vb.shape:
        return "shape %s != %s" % (va.shape, vb.shape)
    void_a = voids(va, ba.GetNoDataValue())
    void_b = voids(vb, bb.GetNoDataValue())
    if (void_a != void_b).any():
        return "nodata elements differ at %s" % (np.argwhere(void_a != void_b)[0],)
    diff = np.abs(va - vb)[~void_a]
    if diff.size and diff.max() > 0:
        return "values differ by %g" % diff.max()
    return None


args = sys.argv[1:]
mode = args.pop(0) if args and args[0].startswith("--") else ""
for a_path, b_path in zip(args[0::2], args[1::2]):
    why = compare(a_path, b_path, mode == "--grid-only", mode == "--any-nodata")
    print("%s %s %s" % (a_path, b_path, "ok" if why is None else "FAIL: " + why))
