// The ASCII grid and SRTM readers and the ASCII grid writer by hand: what a
// header places where, bad input of every kind refused with its message and
// nothing pushed, NaN written as the nodata value, south-up fields turned.
#include <cmath>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "fileio_util.h"
#include "store/hf.h"

namespace {

// Feeds hand-written files to the readers and compares the writers' output byte for byte, all
// inside a scratch directory. Results are read from the top of the field stack, which the steps of
// a test share: a loop that loads a field pops it before its next case, and a refused load must
// leave the stack as it stood.
class GeoFiles : public scratch_dir {
protected:
    // Loads `name`; its result, what it printed in *text.
    int load_rc(const std::string& name, std::string* text = nullptr) {
        // Starts as a failure, so a load that never reports its result cannot pass for a success.
        int rc = 1;
        std::string t = load(name, &rc);
        if (text) *text = t;
        return rc;
    }
};

TEST_F(GeoFiles, AsciiGridHeadersPlaceTheGrid) {
    // gt holds west edge, pixel width, 0, north edge, 0 and negative pixel height. The headers
    // give the south edge, so north is worked out: 20 + 2 rows * 0.5 = 21 in the first case, 7 + 2
    // * 3 = 13 in the last. XLLCENTER and YLLCENTER name the middle of the corner cell, half a
    // cell in: 10 - 1 = 9, and 20 - 1 + 2 * 2 = 23.
    struct header_case {
        const char* header;
        double gt[6];
        bool has_nodata;
    } cases[] = {
        {"ncols 3\nnrows 2\nxllcorner 10\nyllcorner 20\ncellsize 0.5\nNODATA_value -9999\n",
         {10, 0.5, 0, 21, 0, -0.5},
         true},
        {"NCOLS 3\nNROWS 2\nXLLCENTER 10\nYLLCENTER 20\nCELLSIZE 2\n", {9, 2, 0, 23, 0, -2}, false},
        {"ncols 3\nnrows 2\nxllcorner -5\nyllcorner 7\ndx 1\ndy 3\nnodata_value 0\n", {-5, 1, 0, 13, 0, -3}, true},
    };
    for (const header_case& c : cases) {
        write_bytes(p("g.asc"), std::string(c.header) + "1 2 3\n4 5.5 -9999\n");
        ASSERT_EQ(load_rc("g.asc"), 0) << c.header;
        const hf_entry& e = stack_top();
        ASSERT_EQ(e.xsize, 3);
        ASSERT_EQ(e.ysize, 2);
        ASSERT_TRUE(e.geo);
        for (int k = 0; k < 6; k++) EXPECT_DOUBLE_EQ(e.geo->gt[k], c.gt[k]) << c.header << " term " << k;
        EXPECT_EQ(e.geo->has_nodata, c.has_nodata);
        EXPECT_EQ(e.data[4], 5.5f);
        // Only the first header declares -9999 as nodata. In the other two the same sample is an
        // ordinary height and must not become NaN.
        EXPECT_EQ(std::isnan(e.data[5]), std::string(c.header).find("-9999") != std::string::npos) << c.header;
        EXPECT_EQ(e.data[0], 1.0f);
        hf_pop();
    }
}

TEST_F(GeoFiles, BadAsciiGridsAndSrtmTilesAreRefusedWithNothingPushed) {
    // The message tells which stage refused the file. The 2000000000 x 2000000000 grid must end in
    // the message about missing numbers, although 4e18 samples could not be held in memory. Tiles
    // need an exact length: 1000 bytes is too short, and 1201 * 1201 * 2 + 2 is one sample too
    // long.
    struct bad_case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"a.asc", "", "is not an ASCII grid (its header)"},
        {"a.asc", "ncols 2\n1 2\n", "is not an ASCII grid (its header)"},
        {"a.asc", "ncols 0\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n", "is not an ASCII grid (its header)"},
        {"a.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize -1\n1 2 3 4\n",
         "is not an ASCII grid (its header)"},
        {"a.asc", "ncols 2.5\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3 4\n",
         "is not an ASCII grid (its header)"},
        {"a.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize nan\n1 2 3 4\n",
         "is not an ASCII grid (its header)"},
        {"a.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner x\ncellsize 1\n1 2 3 4\n",
         "is not an ASCII grid (its header)"},
        {"a.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3\n", "holds fewer than 2 x 2 numbers"},
        {"a.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 x 4\n",
         "holds fewer than 2 x 2 numbers"},
        {"a.asc", "ncols 2000000000\nnrows 2000000000\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n",
         "holds fewer than 2000000000 x 2000000000 numbers"},
        {"N10E010.hgt", std::string(1000, '\0'), "is not an SRTM tile"},
        {"N10E010.hgt", std::string(1201 * 1201 * 2 + 2, '\0'), "is not an SRTM tile"},
        {"N10E010.hgt", "", "is not an SRTM tile"},
    };
    // A marker field: after each refusal it must still be the one entry on the stack, with its
    // value unchanged.
    push_real(1, 1, {0.25f});
    for (const bad_case& c : cases) {
        write_bytes(p(c.name), c.bytes);
        std::string text;
        // Only the first 80 bytes go into the failure text, as one of the tiles is over 2.8
        // million zero bytes.
        EXPECT_EQ(load_rc(c.name, &text), 1) << c.bytes.substr(0, 80);
        EXPECT_NE(text.find(c.message), std::string::npos) << c.bytes.substr(0, 80) << "\n" << text;
        EXPECT_NE(text.find("Unable to load file"), std::string::npos) << text;
        EXPECT_EQ(stack_count(), 1);
        EXPECT_EQ(stack_top().data[0], 0.25f);
    }
    EXPECT_NE(load("none.asc").find("Error opening ASCII grid"), std::string::npos);
    EXPECT_NE(load("N10E010x.hgt").find("Error opening SRTM file"), std::string::npos);
}

TEST_F(GeoFiles, SrtmTilesOfBothSizesArePlacedByTheirName) {
    // The name gives the south-west corner of a one-degree tile, so north is one more than the
    // latitude: N36 gives 37, and S01 gives -1 + 1 = 0. A name that does not parse still loads,
    // but without a transform.
    struct tile_case {
        const char* name;
        int side;
        double west, north;
        bool placed;
    } cases[] = {
        {"N36W084.hgt", 1201, -84, 37, true},
        {"S01E179.hgt", 3601, 179, 0, true},
        {"n36w084.hgt", 1201, -84, 37, true},
        {"X36W084.hgt", 1201, 0, 0, false},
    };
    for (const tile_case& c : cases) {
        std::string bytes(size_t(c.side) * c.side * 2, '\0');
        // Samples are two bytes, high byte first: 80 00 is -32768 and 01 00 is 256. Read the other
        // way round they would be 128 and 1.
        bytes[0] = char(0x80);  // -32768: a void
        bytes[2] = char(0x01);  // 256 metres
        bytes[5] = char(0xff);  // -1 metre
        bytes[4] = char(0xff);
        write_bytes(p(c.name), bytes);
        ASSERT_EQ(load_rc(c.name), 0) << c.name;
        const hf_entry& e = stack_top();
        ASSERT_EQ(e.xsize, c.side);
        EXPECT_TRUE(std::isnan(e.data[0]));
        EXPECT_EQ(e.data[1], 256.0f);
        EXPECT_EQ(e.data[2], -1.0f);
        EXPECT_EQ(e.data[3], 0.0f);
        ASSERT_TRUE(e.geo);
        EXPECT_EQ(e.geo->nodata, -32768);
        EXPECT_EQ(e.geo->has_transform, c.placed) << c.name;
        if (c.placed) {
            // The samples lie on both edges of the degree, so 1201 of them make 1200 steps.
            double step = 1.0 / (c.side - 1);
            // The centre of the first sample on the tile's north-west corner.
            EXPECT_NEAR(e.geo->gt[0] + e.geo->gt[1] / 2, c.west, 1e-12) << c.name;
            EXPECT_NEAR(e.geo->gt[3] + e.geo->gt[5] / 2, c.north, 1e-12) << c.name;
            EXPECT_DOUBLE_EQ(e.geo->gt[1], step);
            EXPECT_DOUBLE_EQ(e.geo->gt[5], -step);
            EXPECT_EQ(e.geo->epsg, 4326);
            EXPECT_TRUE(e.geo->geographic);
        }
        hf_pop();
    }
}

TEST_F(GeoFiles, AsciiGridsWriteNaNAsNodataAndTurnSouthUpFields) {
    // Without geography: corner 0 0, cell 1, NaN as -9999; every float in
    // the shortest text that reads back the same.
    push_real(3, 2, {0.1f, NAN, 1e-7f, -2.5f, 3e9f, 123456.78f});
    save("plain.asc");
    EXPECT_EQ(read_bytes(p("plain.asc")),
              "ncols        3\nnrows        2\nxllcorner    0\nyllcorner    0\ncellsize     1\n"
              "NODATA_value -9999\n0.1 -9999 1e-07\n-2.5 3e+09 123456.78\n");
    ASSERT_EQ(load_rc("plain.asc"), 0);
    const std::vector<float> want = {0.1f, NAN, 1e-7f, -2.5f, 3e9f, 123456.78f};
    std::vector<float> back = top_values();
    ASSERT_EQ(back.size(), want.size());
    // NaN never equals itself, so the two vectors cannot simply be compared with ==.
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_TRUE(std::isnan(want[i]) ? std::isnan(back[i]) : back[i] == want[i]) << i << ": " << back[i];
    hf_pop();
    hf_pop();
    // South-up (positive pixel height): written north row first, and its
    // nodata value kept.
    push_real(2, 2, {1, 2, 3, NAN});
    auto g = std::make_shared<hf_geo>();
    // Row 0 starts at y 200 and y grows by 10 a row, so 200 is already the south edge and goes out
    // as yllcorner unchanged. Row 1, holding 3 and NaN, is the northern one and comes first.
    double t[6] = {100, 10, 0, 200, 0, 10};
    std::copy(t, t + 6, g->gt);
    g->has_transform = true;
    g->has_nodata = true;
    g->nodata = -32768;
    // The entry shares g with the test, so the later change to g->gt[2] reaches the field without
    // another push.
    stack_top().geo = g;
    save("south.asc");
    EXPECT_EQ(read_bytes(p("south.asc")),
              "ncols        2\nnrows        2\nxllcorner    100\nyllcorner    200\ncellsize     10\n"
              "NODATA_value -32768\n3 -32768\n1 2\n");
    // A rotated grid cannot be held: it is written unplaced, and said so.
    g->gt[2] = 1;
    EXPECT_NE(save("rot.asc").find("cannot hold a rotated grid"), std::string::npos);
    EXPECT_NE(read_bytes(p("rot.asc")).find("xllcorner    0\n"), std::string::npos);
}

TEST_F(GeoFiles, FormatsWithoutNodataWriteNaNAsZeroAndSaySo) {
    push_real(2, 2, {0.5f, NAN, NAN, 1});
    std::string text = save("n.pgm");
    EXPECT_NE(text.find("Note: " + p("n.pgm") + " has no nodata value: 2 NaN elements written as 0.\n"),
              std::string::npos)
        << text;
    ASSERT_EQ(load_rc("n.pgm"), 0);
    // 0.5 * 65535 = 32767.5 is cut to 32767, not rounded up.
    EXPECT_EQ(top_values(), (std::vector<float>{float(32767 / 65535.0), 0, 0, 1}));
    hf_pop();
    // The field itself keeps its NaN; .mat keeps them and says nothing.
    EXPECT_TRUE(std::isnan(stack_top().data[1]));
    text = save("n.mat");
    EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
    ASSERT_EQ(load_rc("n.mat"), 0);
    EXPECT_TRUE(std::isnan(stack_top().data[2]));
}

}  // namespace
