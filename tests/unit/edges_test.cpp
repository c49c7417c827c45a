// Edges and holes of real terrain: the tile test on DEMs (GDAL-made, with
// nodata along their edges after gdalwarp), the base level of erosion at
// borders and next to holes, erosion in any height unit, and thermal
// weathering at every accepted amount.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "fileio_util.h"
#include "shell/shell.h"
#include "store/hf.h"
#include "test_util.h"

namespace {

const float qnan = std::numeric_limits<float>::quiet_NaN();

// Runs a command line, its output thrown away; its result.
int quietly(const std::string& line) {
    int r = 0;
    capture_output([&] { r = exec_line(line.c_str()); });
    return r;
}

std::vector<float> values_after(const std::string& line) {
    quietly("clear;" + line);
    return top_values();
}

// The steepest drop between neighbours (per element length, sqrt 2 across a
// corner), over the finite pairs.
double steepest(const hf_entry& e) {
    double most = 0;
    const int dx[4] = {1, 0, 1, 1}, dy[4] = {0, 1, 1, -1};
    for (int y = 0; y < e.ysize; y++)
        for (int x = 0; x < e.xsize; x++)
            for (int k = 0; k < 4; k++) {
                const int u = x + dx[k], v = y + dy[k];
                if (u >= e.xsize || v < 0 || v >= e.ysize) continue;
                const double d = std::fabs(double(e.at(x, y)) - e.at(u, v)) / (dx[k] && dy[k] ? std::sqrt(2.0) : 1);
                if (std::isfinite(d)) most = std::max(most, d);
            }
    return most;
}

}  // namespace

TEST(Edges, TileTestNeedsHalfOfEachEdge) {
    // A checkerboard tiles; with NaN at an end of most rows it cannot be
    // shown to, and the report says how many lines were used.
    fresh_stack();
    std::vector<float> v(64);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) v[size_t(y) * 8 + x] = float((x + y) % 2);
    for (int y = 0; y < 5; y++) v[size_t(y) * 8 + 7] = qnan;
    hf_entry e;
    hf_alloc_real(e, 8, 8, "t");
    std::copy(v.begin(), v.end(), e.re());
    hf_range(e);
    EXPECT_EQ(hf_tilable(e, 0), 0);
    EXPECT_EQ(capture_output([&] { hf_tilable(e, 1); }),
              "horizontal difference = 0.000e+00\nvertical difference = 0.000e+00\n"
              "tile tolerance 1.000e-02\nHF appears not to tile.\n"
              "seam lines used: 3 of 8 rows, 7 of 8 columns (too few: half of each are needed)\n");
    e.re()[4 * 8 + 7] = 1;  // half the rows usable: enough
    EXPECT_EQ(hf_tilable(e, 0), 1);
}

TEST(Edges, GeoreferencedFieldNeverWrapsInAuto) {
    fresh_stack();
    hf_entry e;
    hf_alloc_real(e, 4, 4, "t");
    for (int i = 0; i < 16; i++) e.re()[i] = float((i % 4 + i / 4) % 2);
    hf_range(e);
    auto g = std::make_shared<hf_geo>();
    g->has_transform = true;
    g->gt[1] = 30;
    g->gt[5] = -30;
    e.geo = g;
    EXPECT_EQ(hf_tilable(e, 0), 0);
    EXPECT_EQ(capture_output([&] { EXPECT_EQ(hf_tilable(e, 1), 1); }),
              "horizontal difference = 0.000e+00\nvertical difference = 0.000e+00\n"
              "tile tolerance 1.000e-02\nHF should be tilable.\n"
              "HF carries a georeference: tile_mode AUTO does not wrap it.\n");
    vars.tile_mode = TILE_ON;
    EXPECT_EQ(hf_tilable(e, 0), 1);  // ON still forces it
}

class WarpedDem : public scratch_dir {};

TEST_F(WarpedDem, TileTestAndNeighboursOnAGdalwarpOutput) {
    int st = -1;
    run_shell("command -v gdalwarp >/dev/null 2>&1 && /usr/bin/python3 -c 'from osgeo import gdal' 2>/dev/null", &st);
    if (st != 0) GTEST_SKIP() << "GDAL (gdal-bin, python3-gdal) missing";
    // A seamless surface on a geographic grid far from the UTM zone's
    // meridian: warped to UTM it turns, and nodata fills wedges along every
    // edge, as on a reprojected DEM.
    const std::string make =
        "import numpy as np\nfrom osgeo import gdal, osr\n"
        "n = 64\ny, x = np.mgrid[0:n, 0:n] * (2 * np.pi / n)\n"
        "a = (400 + 100 * np.sin(x) * np.cos(2 * y)).astype(np.float32)\n"
        "d = gdal.GetDriverByName('GTiff').Create('" + p("src.tif") + "', n, n, 1, gdal.GDT_Float32)\n"
        "d.SetGeoTransform((20.0, 1.0 / n, 0, 61.0, 0, -0.5 / n))\n"
        "s = osr.SpatialReference(); s.ImportFromEPSG(4326); d.SetProjection(s.ExportToWkt())\n"
        "d.GetRasterBand(1).WriteArray(a); d = None\n";
    FILE* f = std::fopen(p("make.py").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(make.c_str(), f);
    std::fclose(f);
    std::string text = run_shell("/usr/bin/python3 '" + p("make.py") + "' 2>&1 && gdalwarp -q -overwrite -t_srs EPSG:32633 "
                                 "-dstnodata -9999 '" + p("src.tif") + "' '" + p("utm.tif") + "' 2>&1", &st);
    ASSERT_EQ(st, 0) << text;
    fresh_stack();
    ASSERT_EQ(quietly("load " + p("utm.tif")), 0);
    const hf_entry& dem = stack_top();
    ASSERT_TRUE(dem.geo && dem.geo->has_transform);
    EXPECT_EQ(hf_tilable(dem, 0), 0);
    std::string report = capture_output([&] { hf_tilable(dem, 1); });
    EXPECT_NE(report.find("seam lines used: "), std::string::npos) << report;
    EXPECT_NE(report.find("HF carries a georeference: tile_mode AUTO does not wrap it.\n"), std::string::npos);
    // Without its georeference the same heights still do not pass: too few
    // of the edge lines end in numbers.
    hf_entry bare;
    hf_copy(bare, dem);
    bare.geo = nullptr;
    EXPECT_EQ(hf_tilable(bare, 0), 0);
    // Every neighbourhood command reads no neighbour across the far edge:
    // in AUTO it gives what it gives with tile_mode OFF.
    for (const char* op : {"slope", "tri", "tpi", "roughness", "smooth", "nsmooth 2", "lslope 0.01 2", "fillbasin 1",
                           "thermal 5", "erode 2000"}) {
        SCOPED_TRACE(op);
        const std::string line = "load " + p("utm.tif") + ";seed 3;" + op;
        std::vector<float> automatic = values_after("set tile_mode auto;" + line);
        std::vector<float> off = values_after("set tile_mode off;" + line);
        ASSERT_EQ(automatic.size(), off.size());
        EXPECT_EQ(0, std::memcmp(automatic.data(), off.data(), off.size() * sizeof(float)));
        quietly("set tile_mode auto");
    }
}

TEST(Edges, ErosionKeepsABaseLevelAtBordersAndHoles) {
    // Without a base level the edge and the shores of a hole deepened pass
    // after pass (to thousands of times the field's range); now the field
    // stays near its starting range.
    struct base_case {
        const char* name;
        const char* line;
    } cases[] = {
        {"border", "set tile_mode off;seed 7;fracsyn 64 2.2;seed 1;erode 30000"},
        {"hole", "seed 7;fracsyn 64 2.2;const nan 8 8;add 28 28;seed 1;erode 30000"},
        {"thermal border", "set tile_mode off;seed 7;fracsyn 64 2.2;thermal 40 0 0.5"},
    };
    for (const base_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_stack();
        ASSERT_EQ(quietly(c.line), 0);
        const hf_entry& e = stack_top();
        EXPECT_GE(e.min, -0.05f);
        EXPECT_LE(e.max, 1.05f);
    }
}

TEST(Edges, ErosionGivesTheSameShapeInAnyHeightUnit) {
    // A power of two scales every number exactly: the same bits once scaled
    // back. 840 (metres of a DEM) scales with rounding: close.
    fresh_stack();
    const std::string field = "set tile_mode off;seed 7;fracsyn 48 2.2;";
    std::vector<float> unit = values_after(field + "seed 1;erode 3000");
    std::vector<float> p2 = values_after(field + "* 1024;seed 1;erode 3000;/ 1024");
    EXPECT_EQ(unit, p2);
    std::vector<float> m = values_after(field + "* 840;seed 1;erode 20000;/ 840");
    std::vector<float> u = values_after(field + "seed 1;erode 20000");
    double worst = 0;
    for (size_t i = 0; i < u.size(); i++) worst = std::max(worst, std::fabs(double(m[i]) - u[i]));
    EXPECT_LT(worst, 0.05);
    // thermal's talus is counted in the range too.
    std::vector<float> t1 = values_after(field + "thermal 10 0.01");
    std::vector<float> t2 = values_after(field + "* 1024;thermal 10 0.01;/ 1024");
    EXPECT_EQ(t1, t2);
}

TEST(Edges, ThermalAboveHalfNeitherSteepensNorRaises) {
    // An amount above 0.5 would carry pairs past their equilibrium: a
    // checker-board of spikes, the maximum raised. It moves as 0.5 does.
    fresh_stack();
    const std::string field = "seed 7;fracsyn 128 2.2;";
    quietly(field);
    const double start = steepest(stack_top());
    for (const char* amount : {"0.5", "0.75", "1"}) {
        SCOPED_TRACE(amount);
        for (const char* talus : {"0", "0.0078125"}) {
            quietly(std::string("clear;") + field + "thermal 20 " + talus + " " + amount);
            const hf_entry& e = stack_top();
            EXPECT_LE(steepest(e), start);
            EXPECT_LE(e.max, 1.0f);
            EXPECT_GE(e.min, 0.0f);
        }
    }
    EXPECT_EQ(values_after(field + "thermal 5 0 1"), values_after(field + "thermal 5 0 0.5"));
}
