// The geography of DEMs that GDAL makes (GeoTIFFs of four sample types, two
// reference systems, three nodata values, north-up and south-up; an ASCII
// grid; an SRTM tile), loaded, operated on and saved, and read back by GDAL:
// the same geotransform, CRS and nodata, the same values. Skipped when
// GDAL's programs or its Python bindings are missing.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "fileio/fileio.h"
#include "fileio_util.h"
#include "geometry/geometry.h"
#include "store/hf.h"
#include "store/stack_cmds.h"

namespace {

const std::string python = "/usr/bin/python3";
const std::string tools = std::string(TESTS_DIR) + "/geo/";

bool gdal_ready() {
    static int ready = -1;
    if (ready < 0) {
        int st = -1;
        run_shell("command -v gdal_translate >/dev/null 2>&1 && " + python + " -c 'from osgeo import gdal' 2>/dev/null",
                  &st);
        ready = st == 0;
    }
    return ready == 1;
}

struct dem_case {
    const char* name;
    int epsg;
    bool geographic;
    bool has_nodata;
    double nodata;  // NaN for NaN
};

const dem_case dems[] = {
    {"i16_utm", 32633, false, true, -32768}, {"i16_ll", 4326, true, true, -9999},
    {"u16_utm", 32633, false, false, 0},     {"f32_utm", 32633, false, true, -9999},
    {"f32_ll", 4326, true, true, NAN},       {"f64_utm", 32633, false, true, NAN},
    {"f64_ll", 4326, true, true, -32768},    {"i16_pt", 32633, false, true, -9999},
    {"f32_lcc", 0, false, true, -9999},  // a CRS without EPSG code: its keys go back as they came
};

class GeoPeers : public scratch_dir {
protected:
    void SetUp() override {
        scratch_dir::SetUp();
        if (!gdal_ready()) GTEST_SKIP() << "GDAL (gdal-bin, python3-gdal) missing";
        int st = -1;
        std::string text = run_shell(python + " " + tools + "make_dems.py '" + dir_ + "' 2>&1", &st);
        ASSERT_EQ(st, 0) << text;
    }

    // The values make_dems.py says a reader must give.
    std::vector<float> expected(const std::string& name) {
        std::string b = read_bytes(p(name + ".f32"));
        std::vector<float> v(b.size() / 4);
        std::memcpy(v.data(), b.data(), v.size() * 4);
        return v;
    }

    // compare.py on pairs of files of the scratch directory: "" when every
    // pair agrees, else its lines.
    std::string gdal_compare(const std::vector<std::string>& pairs, const char* mode = "") {
        std::string cmd = python + " " + tools + "compare.py " + mode;
        for (const std::string& f : pairs) cmd += " '" + p(f) + "'";
        int st = -1;
        std::string text = run_shell(cmd + " 2>&1", &st);
        std::istringstream lines(text);
        std::string bad, line;
        int ok = 0;
        while (std::getline(lines, line)) {
            if (line.size() > 3 && line.compare(line.size() - 3, 3, " ok") == 0) ok++;
            else bad += line + "\n";
        }
        if (st != 0 || ok != int(pairs.size() / 2)) bad += text;
        return bad;
    }

    // load, its result; what it printed joins a failure's message.
    int loads(const std::string& name) {
        int rc = 1;
        std::string text = load(name, &rc);
        if (rc) ADD_FAILURE() << text;
        return rc;
    }

    void expect_values(const std::string& name) {
        std::vector<float> want = expected(name);
        const hf_entry& e = stack_top();
        ASSERT_EQ(e.count(), want.size()) << name;
        for (size_t i = 0; i < want.size(); i++) {
            if (std::isnan(want[i]))
                ASSERT_TRUE(std::isnan(e.data[i])) << name << " element " << i << " is " << e.data[i];
            else ASSERT_EQ(e.data[i], want[i]) << name << " element " << i;
        }
    }
};

TEST_F(GeoPeers, GeoTiffsKeepValuesCrsGeotransformAndNodataThroughLoadAndSave) {
    std::vector<std::string> pairs;
    for (const dem_case& d : dems) {
        std::string src = std::string(d.name) + ".tif", ours = std::string(d.name) + "_ours.tif";
        ASSERT_EQ(loads(src), 0) << d.name;
        expect_values(d.name);
        const hf_entry& e = stack_top();
        ASSERT_TRUE(e.geo) << d.name;
        EXPECT_TRUE(e.geo->has_transform) << d.name;
        EXPECT_EQ(e.geo->epsg, d.epsg) << d.name;
        EXPECT_EQ(e.geo->geographic, d.geographic) << d.name;
        EXPECT_EQ(e.geo->crs_wkt.empty(), d.epsg == 0) << d.name;
        EXPECT_FALSE(e.geo->geokeys.empty()) << d.name;
        EXPECT_EQ(e.geo->has_nodata, d.has_nodata) << d.name;
        EXPECT_EQ(e.geo->unit, std::string(d.name) == "i16_pt" ? "ft" : "metre") << d.name;
        if (d.has_nodata) {
            if (std::isnan(d.nodata)) EXPECT_TRUE(std::isnan(e.geo->nodata)) << d.name;
            else EXPECT_EQ(e.geo->nodata, d.nodata) << d.name;
        }
        ASSERT_EQ(save(ours).find("Error"), std::string::npos) << d.name;
        // Loaded again, our file gives the same field.
        ASSERT_EQ(loads(ours), 0);
        expect_values(d.name);
        hf_pop();
        hf_pop();
        pairs.push_back(src);
        pairs.push_back(ours);
    }
    EXPECT_EQ(gdal_compare(pairs), "");
}

TEST_F(GeoPeers, OperationsOnTheGridKeepItAndClipMovesItAsGdalTranslateDoes) {
    for (const char* name : {"f32_utm", "i16_ll"}) {
        std::string n = name;
        ASSERT_EQ(loads(n + ".tif"), 0);
        // Arithmetic on the same grid keeps every part of the geography.
        ASSERT_EQ(hf_dup(), 0);
        ASSERT_EQ(composit("add", 0, 0), 0);
        ASSERT_TRUE(stack_top().geo);
        EXPECT_EQ(stack_top().geo->epsg, n == "f32_utm" ? 32633 : 4326);
        hf_pop();
        ASSERT_EQ(loads(n + ".tif"), 0);
        ASSERT_EQ(clip(5, 3, 20, 11), 0);
        save(n + "_clip.tif");
        int st = -1;
        run_shell("gdal_translate -q -srcwin 5 3 20 11 '" + p(n + ".tif") + "' '" + p(n + "_gclip.tif") + "'", &st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(gdal_compare({n + "_gclip.tif", n + "_clip.tif"}), "") << name;
        hf_pop();
        // Resampling changes the pixel size as GDAL's does for the same sizes.
        ASSERT_EQ(loads(n + ".tif"), 0);
        ASSERT_EQ(rescale(74, 46), 0);
        save(n + "_big.tif");
        run_shell("gdal_translate -q -outsize 74 46 '" + p(n + ".tif") + "' '" + p(n + "_gbig.tif") + "'", &st);
        ASSERT_EQ(half(), 0);
        ASSERT_EQ(half(), 0);
        save(n + "_small.tif");
        run_shell(
            "gdal_translate -q -outsize 18 11 -srcwin 0 0 36 22 '" + p(n + ".tif") + "' '" + p(n + "_gsmall.tif") + "'",
            &st);
        EXPECT_EQ(gdal_compare({n + "_gbig.tif", n + "_big.tif", n + "_gsmall.tif", n + "_small.tif"}, "--grid-only"),
                  "")
            << name;
        hf_pop();
    }
}

TEST_F(GeoPeers, AsciiGridsOfGdalLoadAndOursReadBackTheSame) {
    // North-up DEMs: the grid's rows are the GeoTIFF's.
    for (const char* name : {"f32_utm", "f64_ll"}) {
        std::string n = name;
        int st = -1;
        run_shell("gdal_translate -q -of AAIGrid '" + p(n + ".tif") + "' '" + p(n + "_g.asc") + "'", &st);
        ASSERT_EQ(st, 0);
        // The grid as the format holds it, without GDAL's side file (the unit).
        std::remove(p(n + "_g.asc.aux.xml").c_str());
        ASSERT_EQ(loads(n + "_g.asc"), 0);
        expect_values(name);
        const hf_entry& e = stack_top();
        ASSERT_TRUE(e.geo);
        EXPECT_EQ(e.geo->epsg, n == "f32_utm" ? 32633 : 4326) << "the CRS of the .prj";
        EXPECT_EQ(e.geo->nodata, n == "f32_utm" ? -9999 : -32768);
        ASSERT_EQ(save(n + "_ours.asc").find("Error"), std::string::npos);
        ASSERT_EQ(save(n + "_ours.tif").find("Error"), std::string::npos);
        hf_pop();
        EXPECT_EQ(gdal_compare({n + "_g.asc", n + "_ours.asc", n + "_g.asc", n + "_ours.tif"}), "") << name;
    }
    // A south-up field is written north row first, as the format wants: the
    // same terrain once GDAL has turned the source north-up too (its NaN
    // nodata is written as -9999).
    ASSERT_EQ(loads("f64_utm.tif"), 0);
    ASSERT_EQ(save("f64_utm_ours.asc").find("Error"), std::string::npos);
    hf_pop();
    int st = -1;
    run_shell("gdalwarp -q -overwrite '" + p("f64_utm.tif") + "' '" + p("north_src.tif") + "'", &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(gdal_compare({"north_src.tif", "f64_utm_ours.asc"}, "--any-nodata"), "");
}

TEST_F(GeoPeers, SrtmTilesArePlacedByTheirNameAndTheirVoidsAreNaN) {
    std::string text = load("N36W084.hgt");
    ASSERT_EQ(stack_top().xsize, 1201) << text;
    expect_values("N36W084");
    const hf_entry& e = stack_top();
    ASSERT_TRUE(e.geo);
    EXPECT_EQ(e.geo->epsg, 4326);
    EXPECT_TRUE(e.geo->geographic);
    EXPECT_EQ(e.geo->nodata, -32768);
    EXPECT_EQ(e.geo->unit, "m");
    ASSERT_EQ(save("srtm_ours.tif").find("Error"), std::string::npos);
    EXPECT_EQ(gdal_compare({"N36W084.hgt", "srtm_ours.tif"}), "");
    // Under another name the same bytes are heights without a place.
    std::rename(p("N36W084.hgt").c_str(), p("tile.hgt").c_str());
    ASSERT_EQ(loads("tile.hgt"), 0);
    ASSERT_TRUE(stack_top().geo);
    EXPECT_FALSE(stack_top().geo->has_transform);
    EXPECT_EQ(stack_top().geo->epsg, 0);
}

}  // namespace
