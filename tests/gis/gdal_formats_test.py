"""Raster files through GDAL against GDAL itself: files made here with
gdal_translate and osgeo.gdal in ERDAS IMG, netCDF, VRT, JPEG 2000 and
GeoPackage are loaded, saved again in every format, and read back by GDAL
(values, georeference, CRS by IsSame, nodata, unit, scale and offset,
gdalcompare.py); bands, overviews, output types and creation options; bad
input leaves the stack and the files as they were.

    gdal_formats_test.py ALTORRA_BIN [unittest arguments]
"""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from command_file import run_lines

try:
    from osgeo import gdal, osr
    gdal.UseExceptions()
except ImportError:  # pragma: no cover
    gdal = None

ALTORRA_BIN = ""
NODATA = -9999.0
# A Lambert conformal conic of no EPSG code: only its WKT can carry it.
CUSTOM_WKT = ('PROJCS["custom lcc",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
              'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Lambert_Conformal_Conic_2SP"],'
              'PARAMETER["standard_parallel_1",33],PARAMETER["standard_parallel_2",45],'
              'PARAMETER["latitude_of_origin",39],PARAMETER["central_meridian",-96],PARAMETER["false_easting",0],'
              'PARAMETER["false_northing",0],UNIT["metre",1]]')


def run(lines, cwd):
    return run_lines(ALTORRA_BIN, lines, cwd).stdout


def heights(shape=(40, 52), seed=3):
    rng = np.random.default_rng(seed)
    h, w = shape
    y, x = np.mgrid[0:h, 0:w]
    z = 300 + 80 * np.sin(x / 6.0) * np.cos(y / 8.0) + rng.normal(0, 3, shape)
    return np.round(z * 8).astype(np.float32) / 8  # whole eighths: exact in Int16 at scale 0.125


def make(path, z, driver="GTiff", dtype=gdal.GDT_Float32 if gdal else None, wkt=None, epsg=32633,
         nodata=NODATA, holes=((3, 4), (0, 10)), scale=None, offset=None, unit="m", bands=1, options=()):
    """A raster made by GDAL: band b holds z + 1000 (b - 1) (stored as
    (value - offset) / scale), nodata at the holes."""
    h, w = z.shape
    mem = gdal.GetDriverByName("MEM").Create("", w, h, bands, dtype)
    mem.SetGeoTransform([500000.0, 30.0, 0, 4100000.0, 0, -30.0])
    srs = osr.SpatialReference()
    if wkt:
        srs.ImportFromWkt(wkt)
    else:
        srs.ImportFromEPSG(epsg)
    mem.SetProjection(srs.ExportToWkt())
    for b in range(bands):
        band = mem.GetRasterBand(b + 1)
        v = z.astype(np.float64) + 1000 * b
        if scale is not None:
            v = (v - offset) / scale
        for (r, c) in holes:
            v[r, c] = nodata
        band.WriteArray(v)
        if nodata is not None:
            band.SetNoDataValue(nodata)
        if scale is not None:
            band.SetScale(scale)
            band.SetOffset(offset)
        band.SetUnitType(unit)
        band.SetDescription("height %d" % (b + 1))
    gdal.GetDriverByName(driver).CreateCopy(path, mem, options=list(options))
    mem = None


def read(path, band=1):
    """Values (scale and offset applied, nodata NaN), the dataset's facts."""
    ds = gdal.Open(path)
    b = ds.GetRasterBand(band)
    a = b.ReadAsArray().astype(np.float64)
    nd = b.GetNoDataValue()
    if nd is not None:
        a[a == nd if not np.isnan(nd) else np.isnan(a)] = np.nan
    a = a * (b.GetScale() or 1) + (b.GetOffset() or 0)
    facts = {"gt": ds.GetGeoTransform(), "wkt": ds.GetProjection(), "nodata": nd, "unit": b.GetUnitType(),
             "type": gdal.GetDataTypeName(b.DataType), "scale": b.GetScale(), "offset": b.GetOffset(),
             "description": b.GetDescription(), "bands": ds.RasterCount}
    ds = None
    return a, facts


def same_crs(wkt_a, wkt_b):
    a, b = osr.SpatialReference(), osr.SpatialReference()
    a.ImportFromWkt(wkt_a)
    b.ImportFromWkt(wkt_b)
    return bool(a.IsSame(b))


def has_driver(name):
    return gdal is not None and gdal.GetDriverByName(name) is not None


@unittest.skipIf(gdal is None, "skipped 'osgeo.gdal not installed'")
class GdalFormatsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def p(self, name):
        return os.path.join(self.dir, name)

    def assertValues(self, got, want, what, tolerance=0.0):
        self.assertEqual(got.shape, want.shape, what)
        self.assertTrue(np.array_equal(np.isnan(got), np.isnan(want)), what)
        ok = ~np.isnan(want)
        self.assertLessEqual(float(np.max(np.abs(got[ok] - want[ok]))), tolerance, what)

    def test_every_format_gdal_made_loads_and_saves_back(self):
        z = heights()
        want = z.astype(np.float64)
        want[3, 4] = want[0, 10] = np.nan
        make(self.p("src.tif"), z)
        # name, driver, gdal_translate options, altorra save words
        formats = [("a.img", "HFA", [], ""), ("a.nc", "netCDF", [], ""), ("a.gpkg", "GPKG", [], ""),
                   ("a.vrt", "VRT", [], "")]
        if has_driver("JP2OpenJPEG"):
            # Eighths of a metre as UInt16, nodata (clipped to 0) as 0.
            formats.append(("a.jp2", "JP2OpenJPEG", ["-ot", "UInt16", "-scale", "0", "1", "0", "8",
                                                     "-a_scale", "0.125", "-a_nodata", "0", "-co", "QUALITY=100",
                                                     "-co", "REVERSIBLE=YES"], "UInt16"))
        for name, driver, opts, words in formats:
            with self.subTest(name):
                subprocess.run(["gdal_translate", "-q", "-of", driver] + opts + ["src.tif", name],
                               cwd=self.dir, check=True)
                out = "back." + name.split(".")[1]
                text = run(["load %s" % name, "save %s %s" % (out, words), "save back_%s.tif" % name[2:]],
                           self.dir)
                self.assertIn("read in %s: [52 x 40]" % name, text)
                self.assertNotIn("Error", text)
                ref, ref_facts = read(self.p(name))
                for written in (out, "back_%s.tif" % name[2:]):
                    got, facts = read(self.p(written))
                    self.assertValues(got, ref, written)
                    self.assertEqual(facts["gt"], ref_facts["gt"], written)
                    self.assertTrue(same_crs(facts["wkt"], ref_facts["wkt"]), written)
                self.assertValues(ref, want, name)
        # The VRT points at the GeoTIFF written beside it, by a relative name.
        with open(self.p("back.vrt")) as f:
            self.assertIn('relativeToVRT="1">back.tif<', f.read())
        r = subprocess.run([sys.executable if False else "/usr/bin/python3", "/usr/bin/gdalcompare.py",
                            self.p("a.img"), self.p("back.img")], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        # gdalcompare counts differences; the metadata of HFA files differ
        # (the history of their writing), the pixels and CRS may not.
        self.assertNotIn("Pixels Differing", r.stdout)
        self.assertNotIn("Projection", r.stdout)

    def test_bands_description_unit_scale_and_offset(self):
        z = heights()
        make(self.p("b.tif"), z, dtype=gdal.GDT_Int16, nodata=-32768, scale=0.125, offset=200, bands=3)
        text = run(["load b.tif", "load b.tif 3", "save s16.tif Int16", "save s32.tif", "save s16.img Int16",
                    "load b.tif 4", "info"], self.dir)
        self.assertIn("Note: b.tif has 3 bands: band 1 is loaded (load b.tif N loads band N).", text)
        self.assertIn("Error: b.tif has 3 bands: there is no band 4.\nUnable to load file b.tif.", text)
        self.assertIn("Note: s16.tif: heights rounded to the nearest integer (halves to even) and stored as Int16, "
                      "-32768 .. 32767.", text)
        ref, _ = read(self.p("b.tif"), 3)
        for name in ("s16.tif", "s16.img"):
            got, facts = read(self.p(name))
            self.assertValues(got, ref, name)
            self.assertEqual((facts["type"], facts["scale"], facts["offset"], facts["nodata"], facts["unit"],
                              facts["description"]), ("Int16", 0.125, 200.0, -32768.0, "m", "height 3"), name)
        got, facts = read(self.p("s32.tif"))  # real heights, no scale
        self.assertValues(got, ref, "s32.tif")
        self.assertEqual((facts["type"], facts["scale"] or 1.0, facts["offset"] or 0.0), ("Float32", 1.0, 0.0))
        # One band: the program's own GeoTIFF reader applies the scale too,
        # and keeps the description.
        make(self.p("one.tif"), z, dtype=gdal.GDT_Int16, nodata=-32768, scale=0.125, offset=200)
        text2 = run(["load one.tif", "save one32.tif", "save one16.tif Int16", "info", "slope", "save sl16.tif Int16"],
                    self.dir)
        self.assertIn("description: height 1\nfile values: height = value x 0.125 + 200\n", text2)
        ref, _ = read(self.p("one.tif"))
        got, facts = read(self.p("one32.tif"))
        self.assertValues(got, ref, "one32.tif")
        self.assertEqual((facts["type"], facts["description"], facts["unit"]), ("Float32", "height 1", "m"))
        got, facts = read(self.p("one16.tif"))
        self.assertValues(got, ref, "one16.tif")
        self.assertEqual((facts["scale"], facts["offset"]), (0.125, 200.0))
        # A product is not in the file's stored values: no scale, no description.
        _, facts = read(self.p("sl16.tif"))
        self.assertEqual((facts["scale"] or 1.0, facts["offset"] or 0.0, facts["description"], facts["unit"]),
                         (1.0, 0.0, "", "degree"))
        # The last line's info: the failed load left band 3 on top.
        self.assertIn("b.tif: [52 x 40]", text.split("Altorra>info")[1])

    def test_output_types_range_and_creation_options(self):
        z = heights()
        make(self.p("h.tif"), z)
        with open(self.p("keep.tif"), "wb") as f:
            f.write(b"old")
        text = run(["load h.tif", "save u.tif UInt16", "save f64.tif Float64", "save keep.tif Byte",
                    "save z.tif COMPRESS=ZSTD PREDICTOR=3 TILED=YES", "save keep.tif NOSUCH=1",
                    "save keep.tif Int17", "save c.tif COG", "rescale 1024 1024", "save big.tif COG",
                    "load big.tif O1", "load big.tif O9"], self.dir)
        self.assertRegex(text, r"Error: \d+ values of the field lie outside the range of Byte \(0 \.\. 255\) once "
                               r"rounded: keep.tif is not written.")
        self.assertIn("Error: keep.tif: driver GTiff does not support creation option NOSUCH", text)
        self.assertIn("Error: save: Int17 is neither an output type", text)
        with open(self.p("keep.tif"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])
        got, facts = read(self.p("u.tif"))
        self.assertEqual(facts["type"], "UInt16")
        want = read(self.p("h.tif"))[0]
        self.assertValues(got, np.round(want), "u.tif")
        got, facts = read(self.p("f64.tif"))
        self.assertEqual(facts["type"], "Float64")
        self.assertValues(got, want, "f64.tif")
        ds = gdal.Open(self.p("z.tif"))
        self.assertEqual(ds.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "ZSTD")
        self.assertEqual(ds.GetRasterBand(1).GetBlockSize()[0], 256)
        ds = gdal.Open(self.p("big.tif"))
        self.assertEqual(ds.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"), "COG")
        levels = ds.GetRasterBand(1).GetOverviewCount()
        self.assertGreaterEqual(levels, 1)
        ds = None
        self.assertIn("read in big.tif: [512 x 512]", text)
        self.assertIn("Error: big.tif has %d overview level%s: there is no level O9." % (levels, "s" * (levels > 1)),
                      text)

    def test_crs_without_epsg_code_survives(self):
        z = heights()
        make(self.p("l.tif"), z, wkt=CUSTOM_WKT)
        subprocess.run(["gdal_translate", "-q", "-of", "AAIGrid", "l.tif", "l.asc"], cwd=self.dir, check=True)
        text = run(["load l.asc", "save o.tif", "save o.asc", "save o.img", "load l.tif", "save p.tif", "save q.img", "save q.nc",
                    "save q.asc"], self.dir)
        self.assertNotIn("Error", text)
        for name in ("o.tif", "o.asc", "o.img", "p.tif", "q.img", "q.nc", "q.asc"):
            _, facts = read(self.p(name))
            self.assertTrue(same_crs(facts["wkt"], CUSTOM_WKT), name + ": " + facts["wkt"])

    def test_nodata_that_occurs_is_replaced_and_products_have_their_unit(self):
        flat = np.full((8, 9), 10, np.float32)
        flat[:, 5:] = 20
        make(self.p("flat0.tif"), flat, dtype=gdal.GDT_UInt16, nodata=0, holes=((2, 2),))
        # slope: its own nodata (NaN), so its zeros stay numbers; heights
        # less 10 keep the DEM's nodata 0, which they now hold 39 times.
        text = run(["load flat0.tif", "slope", "save s.tif", "save s16.tif Int16", "load flat0.tif", "+ -10",
                    "save m.tif", "save m.asc", "save m16.tif Int16", "save mu.tif UInt16", "load flat0.tif",
                    "normalize", "save n.tif", "load flat0.tif", "tri", "save t.tif"], self.dir)
        self.assertNotIn("Note: s.tif", text)
        got, facts = read(self.p("s.tif"))
        self.assertEqual(int(np.isnan(got).sum()), 1)
        self.assertEqual(facts["unit"], "degree")
        self.assertEqual(int(np.isnan(read(self.p("s16.tif"))[0]).sum()), 1)
        self.assertIn("Note: m.tif: 39 elements equal the nodata value 0: nodata is written as nan.", text)
        self.assertIn("Note: m.asc: 39 elements equal the nodata value 0: nodata is written as -9999.", text)
        self.assertIn("Note: m16.tif: 39 elements equal the nodata value 0: nodata is written as -9999.", text)
        self.assertIn("Note: mu.tif: 39 elements equal the nodata value 0: nodata is written as 65535.", text)
        for name in ("m.tif", "m.asc", "m16.tif", "mu.tif"):
            got, facts = read(self.p(name))
            self.assertEqual(int(np.isnan(got).sum()), 1, name)
            self.assertEqual(float(np.nansum(got)), 32 * 10.0, name)
        self.assertEqual(read(self.p("n.tif"))[1]["unit"], "")
        self.assertEqual(read(self.p("t.tif"))[1]["unit"], "m")

    def test_relief_pictures_keep_their_place(self):
        make(self.p("d.tif"), heights(), wkt=CUSTOM_WKT)
        text = run(["load d.tif", "relief r.png", "relief r.tif", "fracsyn 64", "relief plain.png"], self.dir)
        self.assertNotIn("Error", text)
        _, dem = read(self.p("d.tif"))
        png = gdal.Open(self.p("r.png"))
        tif = gdal.Open(self.p("r.tif"))
        for ds, name in ((png, "r.png"), (tif, "r.tif")):
            self.assertEqual(ds.GetGeoTransform(), dem["gt"], name)
            self.assertTrue(same_crs(ds.GetProjection(), CUSTOM_WKT), name)
        self.assertEqual(tif.RasterCount, png.RasterCount)
        for b in range(1, png.RasterCount + 1):
            self.assertTrue(np.array_equal(png.GetRasterBand(b).ReadAsArray(), tif.GetRasterBand(b).ReadAsArray()))
        png = tif = None
        self.assertFalse(os.path.exists(self.p("plain.pgw")))
        self.assertFalse(os.path.exists(self.p("plain.png.aux.xml")))

    def test_maps_rendered_from_above_keep_their_place(self):
        # Level ground and one peak off the centre: grey by height, the sun
        # overhead, the sky transparent; the peak is the brightest spot.
        z = np.full((40, 52), 100, np.float32)
        row, col = 8, 37
        z[row, col] = 200
        make(self.p("p.tif"), z, nodata=None, holes=())
        _, dem = read(self.p("p.tif"))
        gt = dem["gt"]
        peak = (gt[0] + (col + 0.5) * gt[1], gt[3] + (row + 0.5) * gt[5])
        views = {"n.png": "", "e.png": "V90", "r.png": "V135 Z3", "s.tif": "V0", "w.tif": "V290 D1.2"}
        lines = ["load p.tif"] + ["render %s 200x150 ortho E90 grey H90 F0 transparent %s" % (name, v)
                                  for name, v in views.items()]
        text = run(lines + ["render persp.png 200x150 grey E90", "render oblique.png 200x150 grey ortho E60",
                            "fracsyn 64", "render plain.png 60x40 ortho E90"], self.dir)
        self.assertNotIn("Error", text)
        for name in views:
            ds = gdal.Open(self.p(name))
            self.assertTrue(same_crs(ds.GetProjection(), dem["wkt"]), name)
            t = ds.GetGeoTransform()
            if name.endswith(".png"):
                # The world file alone says the same: A D B E and the centre
                # of the upper left pixel.
                with open(self.p(name[:-4] + ".pgw")) as f:
                    a, d, b, e, c, f_ = (float(v) for v in f.read().split())
                np.testing.assert_allclose((c - a / 2 - b / 2, a, b, f_ - d / 2 - e / 2, d, e), t, atol=1e-6)
            grey = ds.GetRasterBand(1).ReadAsArray().astype(np.float64)
            alpha = ds.GetRasterBand(4).ReadAsArray()
            ds = None
            # The brightness above the level ground's, its centre of mass.
            w = np.where(alpha > 0, np.maximum(grey - grey[alpha > 0].min() - 8, 0), 0)
            ys, xs = np.mgrid[0:w.shape[0], 0:w.shape[1]] + 0.5
            px, py = (w * xs).sum() / w.sum(), (w * ys).sum() / w.sum()
            ground = (t[0] + px * t[1] + py * t[2], t[3] + px * t[4] + py * t[5])
            pixel = np.hypot(t[1], t[4])
            self.assertAlmostEqual(pixel, np.hypot(t[2], t[5]), msg=name)
            self.assertLess(np.hypot(ground[0] - peak[0], ground[1] - peak[1]), pixel / 4, name)
            # The picture's up is north from the south (V180), west from the
            # east, south from the north.
            up = {"n.png": (0, 1), "e.png": (-1, 0), "s.tif": (0, -1)}.get(name)
            if up:
                self.assertAlmostEqual(-t[2] / pixel, up[0], msg=name)
                self.assertAlmostEqual(-t[5] / pixel, up[1], msg=name)
        self.assertTrue(os.path.exists(self.p("n.pgw")))
        for name in ("persp", "oblique", "plain"):
            self.assertTrue(os.path.exists(self.p(name + ".png")), name)
            self.assertFalse(os.path.exists(self.p(name + ".pgw")), name)
            self.assertFalse(os.path.exists(self.p(name + ".png.aux.xml")), name)

    def test_bad_files_give_gdals_reason_and_leave_the_stack(self):
        with open(self.p("bad.img"), "wb") as f:
            f.write(b"EHFA_HEADER_TAG" + b"\0" * 40)
        with open(self.p("junk.nc"), "wb") as f:
            f.write(b"CDF\x01" + b"\xff" * 60)
        text = run(["zero 3 2", "load bad.img", "load junk.nc", "load missing.img", "info"], self.dir)
        self.assertRegex(text, r"Error: bad.img: \S.*\n(.*\n)?Unable to load file bad.img.")
        self.assertIn("Error: junk.nc: `junk.nc' not recognized as a supported file format.\nUnable to load file "
                      "junk.nc.", text)
        self.assertIn("Error: missing.img: missing.img: No such file or directory", text)
        self.assertIn("zero: [3 x 2]", text)


if __name__ == "__main__":
    ALTORRA_BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
