"""The geography crosses between numpy and the module: push() gives a field
a geotransform, a CRS and a nodata value, info() tells them, NaN stays NaN,
and GDAL reads what the module saves."""

import math
import os
import tempfile
import unittest

import numpy as np

import altorra

try:
    from osgeo import gdal

    gdal.UseExceptions()
except ImportError:  # python3-gdal is a test dependency only
    gdal = None

GT = (500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0)


def dem():
    a = np.arange(35, dtype=np.float32).reshape(5, 7) * 3 + 236
    a[1, 2] = -9999
    a[3, 4] = np.nan
    return a


class GeoTest(unittest.TestCase):
    def setUp(self):
        altorra.run("clear")

    def test_push_gives_the_geography_and_info_tells_it(self):
        altorra.push(dem(), "dem", geotransform=GT, crs="EPSG:32633", nodata=-9999)
        i = altorra.info()
        self.assertEqual((i["name"], i["xsize"], i["ysize"], i["complex"]), ("dem", 7, 5, False))
        self.assertEqual(i["geotransform"], GT)
        self.assertEqual(i["epsg"], 32633)
        self.assertFalse(i["geographic"])
        self.assertIn("UTM zone 33N", i["crs"])
        self.assertEqual(i["nodata"], -9999)
        self.assertEqual(i["nan"], 2)  # the nodata element and the NaN
        top = altorra.top()
        self.assertTrue(math.isnan(top[1, 2]) and math.isnan(top[3, 4]))
        self.assertEqual(top[0, 0], 236)
        self.assertIn("geo", altorra.run("list").splitlines()[0])

    def test_a_code_a_wkt_and_nothing(self):
        altorra.push(np.zeros((2, 3)), crs=4326)
        self.assertEqual(altorra.info()["epsg"], 4326)
        self.assertTrue(altorra.info()["geographic"])
        wkt = altorra.info()["crs"]
        altorra.push(np.zeros((2, 3)), crs=wkt)
        self.assertEqual(altorra.info()["epsg"], 4326)
        altorra.push(np.zeros((2, 3)))
        i = altorra.info()
        self.assertIsNone(i["geotransform"])
        self.assertIsNone(i["crs"])
        self.assertIsNone(i["nodata"])
        self.assertNotIn("geo", altorra.run("list").splitlines()[0])

    @unittest.skipIf(gdal is None, "osgeo.gdal missing")
    def test_a_crs_without_epsg_code_is_saved_as_gdal_reads_it(self):
        from osgeo import osr

        custom = osr.SpatialReference()
        custom.SetFromUserInput("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +datum=WGS84 +units=m")
        for text in (custom.ExportToWkt(), custom.ExportToPROJJSON()):
            altorra.push(dem(), geotransform=GT, crs=text, nodata=-9999)
            with tempfile.TemporaryDirectory() as d:
                for name in ("c.tif", "c.asc", "c.img"):
                    altorra.run("save " + os.path.join(d, name))
                    got = osr.SpatialReference()
                    got.ImportFromWkt(gdal.Open(os.path.join(d, name)).GetProjection())
                    self.assertTrue(got.IsSame(custom), name + ": " + got.ExportToWkt())

    def test_bad_geography_is_refused_and_pushes_nothing(self):
        for kwargs in ({"geotransform": (1, 2, 3)}, {"crs": "no such system"}):
            with self.assertRaises(ValueError):
                altorra.push(np.zeros((2, 2)), **kwargs)
        self.assertEqual(altorra.stack(), [])

    def test_operations_keep_it(self):
        altorra.push(dem(), geotransform=GT, crs="EPSG:32633", nodata=-9999)
        altorra.run("dup; add; clip 3 2 2 1")
        i = altorra.info()
        self.assertEqual(i["geotransform"], (500060.0, 30.0, 0.0, 4099970.0, 0.0, -30.0))
        self.assertEqual(i["epsg"], 32633)

    @unittest.skipIf(gdal is None, "python3-gdal missing")
    def test_gdal_reads_the_saved_geotiff_and_its_geography_comes_back(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "dem.tif")
            altorra.push(dem(), geotransform=GT, crs="EPSG:32633", nodata=-9999)
            altorra.run("save " + path)
            ds = gdal.Open(path)
            self.assertEqual(ds.GetGeoTransform(), GT)
            self.assertIn("32633", ds.GetProjection())
            band = ds.GetRasterBand(1)
            self.assertEqual(band.GetNoDataValue(), -9999)
            a = band.ReadAsArray()
            self.assertEqual(a[1, 2], -9999)
            self.assertEqual(a[3, 4], -9999)  # NaN goes out as the nodata value
            self.assertEqual(a[0, 0], 236)
            ds = None
            altorra.run("load " + path)
            i = altorra.info()
            self.assertEqual(i["geotransform"], GT)
            self.assertEqual(i["epsg"], 32633)
            self.assertEqual(i["nan"], 2)


if __name__ == "__main__":
    unittest.main()
