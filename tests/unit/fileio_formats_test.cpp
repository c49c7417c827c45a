// Exact bytes and numbers of every file format, and the refusal of damaged
// or hostile input.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fileio/fileio.h"
#include "fileio_util.h"
#include "shell/settings.h"

namespace {

// Height fields are pushed on the stack, saved and compared byte by byte, while hand-built files
// are loaded and checked through the printed text and the values of the top entry. Files live in
// the scratch directory of the base class, and a test often reuses one name for a whole table of
// cases. The success and failure helpers wrap the same load, and the failing one also checks that
// the stack keeps its size. Results depend on the stack and on vars.sigbits, so a test sets the
// bit count before it saves. PNG files are also written and decoded with libpng directly, which
// keeps those expectations independent of the program's own reader and writer.
class FileFormat : public scratch_dir {
protected:
    // save of the top entry; returns the printed text (both streams).
    std::string save(const std::string& name, int* rc = nullptr) { return scratch_dir::save(name, nullptr, rc); }
    // Loads and expects success; returns the printed text.
    std::string load_ok(const std::string& name) {
        // Starts at the failing value, so a load that left rc unset could not pass as a success.
        int rc = 1;
        std::string text = load(name, &rc);
        EXPECT_EQ(rc, 0) << text;
        return text;
    }
    // Loads and expects a failure that leaves the stack untouched.
    std::string load_fails(const std::string& name) {
        // The count is taken before the load, and rc starts at 0, the opposite of the expected
        // result, so an unset rc fails the test.
        int before = stack_count();
        int rc = 0;
        std::string text = load(name, &rc);
        EXPECT_EQ(rc, 1) << text;
        EXPECT_EQ(stack_count(), before);
        EXPECT_NE(text.find("Unable to load file " + p(name) + ".\n"), std::string::npos) << text;
        return text;
    }
};

// ---- grey maps ----

TEST_F(FileFormat, AsciiGreyMapBytes) {
    // 12 columns: 11 samples on the first line of each row, 1 on the second.
    push_real(12, 2, {1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    // Samples are multiplied by 65535 and cut, not rounded: 0.5 gives 32767.5 and is written as
    // 32767, 0.25 gives 16383.75 and is written as 16383.
    save("a.pgm");
    EXPECT_EQ(read_bytes(p("a.pgm")),
              "P2\n12 2\n65535\n"
              "65535 32767 0 0 0 0 0 0 0 0 0 \n16383 \n"
              "0 0 0 0 0 0 0 0 0 0 0 \n65535 \n");
    // An 11-column row ends with its eleventh sample's line end only.
    push_real(11, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    save("b.pgm");
    EXPECT_EQ(read_bytes(p("b.pgm")), "P2\n11 1\n65535\n0 0 0 0 0 0 0 0 0 0 65535 \n");
}

TEST_F(FileFormat, BinaryGreyMapBytesAndRoundTrip) {
    // 32/255 and 10/255 are a blank and a line feed right after the header.
    push_real(4, 1, {32 / 255.0f, 10 / 255.0f, 0.5f, 1});
    // The ending .pg8 selects the binary form, where .pgm gives text.
    EXPECT_EQ(save("a.pg8"), "Writing " + p("a.pg8") + ": [4 x 1]\nWriting PGM binary...\n");
    // The header takes 11 bytes and the samples 4. A reader that skipped all white space after 255
    // would swallow the first two samples, 0x20 and 0x0a. The third is 0.5 * 255 = 127.5, cut to
    // 0x7f.
    EXPECT_EQ(read_bytes(p("a.pg8")), bytes("P5\n4 1\n255\n\x20\x0a\x7f\xff", 15));
    EXPECT_EQ(load_ok("a.pg8"), "4 elements read.\nread in " + p("a.pg8") + ": [4 x 1] range 0.04 .. 1.00\n");
    // One trip through 8 bits is lossy: 0.5 comes back as 127/255, while values that were whole
    // 255ths return exactly.
    EXPECT_EQ(top_values(), (std::vector<float>{32 / 255.0f, 10 / 255.0f, 127 / 255.0f, 1}));
}

TEST_F(FileFormat, GreyMapSamplesScaleByMaximum) {
    // Text samples are divided by the stated maximum and are not limited to 1: 9 / 0.3 gives 30.
    // The length passed to bytes() keeps the NUL samples, which would otherwise end the string:
    // the second case is 10 header bytes plus 2 samples.
    struct {
        std::string file;
        std::vector<float> want;
    } cases[] = {
        {"P2\n2 1\n15\n0 15\n", {0, 1}},
        {bytes("P5 2 1 15\n\x00\x0f", 12), {0, 15 / 255.0f}},  // bytes are always / 255
        {bytes("P5 2 1 0\n\x00\xff", 11), {0, 1}},             // even with a maximum of 0
        {"P2\n# a comment line\n#another\n2 1 4.0\n1 2.5e0\n", {0.25f, 0.625f}},
        {"P2 2 1 65535\n65535 0x", {1, 0}},  // a token that is partly a number
        {"P2 2 1 0.3\n9 0.3\n", {30, 1}},    // the maximum is divided in double precision
    };
    for (auto& c : cases) {
        write_bytes(p("g.pgm"), c.file);
        load_ok("g.pgm");
        EXPECT_EQ(top_values(), c.want) << c.file;
    }
}

TEST_F(FileFormat, ShortGreyMapWarnsAndKeepsZeros) {
    // A 3 x 2 map needs 6 samples and gets 4, so 2 are missing. With a maximum of 10 the largest
    // value is 0.4, as the printed range says.
    write_bytes(p("s.pgm"), "P2\n3 2\n10\n1 2 3 4\n");
    EXPECT_EQ(load_ok("s.pgm"),
              "4 elements read.\nWarning: 2 points missing.\nread in " + p("s.pgm") + ": [3 x 2] range 0.00 .. 0.40\n");
    EXPECT_EQ(top_values(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0, 0}));
    // The header is 11 bytes, so a length of 12 leaves one sample of the four.
    write_bytes(p("s.pg8"), bytes("P5\n2 2\n255\n\xff", 12));
    EXPECT_NE(load_ok("s.pg8").find("1 elements read.\nWarning: 3 points missing.\n"), std::string::npos);
    // A binary map cut before its maximum has no samples, which is no error.
    write_bytes(p("h.pg8"), "P5\n2 2\n");
    EXPECT_NE(load_ok("h.pg8").find("0 elements read.\nWarning: 4 points missing.\n"), std::string::npos);
    // A word that is not a number ends the samples like the end of the file.
    write_bytes(p("w.pgm"), "P2 2 2 1\n1 junk 1 1\n");
    EXPECT_NE(load_ok("w.pgm").find("1 elements read.\nWarning: 3 points missing.\n"), std::string::npos);
}

TEST_F(FileFormat, DamagedGreyMapsAreRefused) {
    // Each header must be refused before its samples matter. The large sizes also test the
    // arithmetic: 50000 * 50000 is 2500000000, beyond a signed 32-bit integer, and 100000 * 100000
    // is beyond an unsigned one too.
    const std::string files[] = {
        "P2\n3 # comment after the width\n2\n15\n",  // the comment's word is the height: 0
        "P2\n0 2\n15\n",                             // zero width
        "P2\n-3 2\n15\n1 2 3\n",                     // negative width
        "P2\nab 2\n15\n",                            // a width that is no number is 0
        "P2\n2 2\n0\n1 2 3 4\n",                     // maximum 0
        "P2\n2 2\n-5\n1 2 3 4\n",                    // negative maximum
        "P5\n100000 100000\n255\n\x01",              // absurd sizes
        "P2\n50000 50000\n255\n1",
        "P2",  // nothing after the magic
    };
    // A known entry lies under all the failing loads, and its value is checked after the loop,
    // because an equal stack count alone would not show that the top was left as it was.
    push_real(1, 1, {0.5f});
    for (auto& f : files) {
        write_bytes(p("d.pgm"), f);
        std::string text = load_fails("d.pgm");
        // Without this line in the output, the refusal came before the sample count was reported,
        // unlike a short map, which reports it and then warns.
        EXPECT_EQ(text.find("elements read"), std::string::npos) << f << text;
    }
    EXPECT_EQ(top_values(), (std::vector<float>{0.5f}));
}

TEST_F(FileFormat, OctaveTextBytes) {
    push_real(3, 2, {0, 1, 0.5f, -2.5f, 1e-7f, 123456.0f});
    // The data run from -2.5 to 123456, so this range is deliberately false. A writer that scaled
    // or clipped by it would change the numbers below.
    stack_top().min = 0;  // the writer itself does not look at the range
    stack_top().max = 1;
    save("t.oct");
    EXPECT_EQ(read_bytes(p("t.oct")),
              "# name: topo\n# type: matrix\n# rows: 2\n# columns: 3\n"
              "0.000000e+00 1.000000e+00 5.000000e-01 \n"
              "-2.500000e+00 1.000000e-07 1.234560e+05 \n");
    // Octave text is write-only: the MAT reader refuses it.
    std::string text = load_fails("t.oct");
    EXPECT_NE(text.find("Unsupported file format type in " + p("t.oct") + ": "), std::string::npos) << text;
}

// ---- MAT ----

std::string mat_header(int32_t type, int32_t rows, int32_t cols, int32_t imag, int32_t namlen) {
    // Builds the 20-byte header as five little-endian 32-bit integers, whatever the host's byte
    // order. The cast to unsigned gives negative arguments their two's complement bytes; 1010,
    // which is 0x3f2, becomes f2 03 00 00.
    std::string h;
    for (int32_t v : {type, rows, cols, imag, namlen})
        for (int i = 0; i < 4; i++) h += char((uint32_t(v) >> (8 * i)) & 255);
    return h;
}

// Appends the values as they lie in memory, so the result is in the host's byte order. It matches
// the little-endian header only on a little-endian host.
template <class T>
std::string values(std::initializer_list<T> vs) {
    std::string s;
    for (T v : vs) s.append(reinterpret_cast<const char*>(&v), sizeof v);
    return s;
}

TEST_F(FileFormat, MatBytesColumnByColumn) {
    push_real(3, 2, {1, 2, 3, 4, 5, 6});
    save("m.mat");
    // The field is 3 wide and 2 high, so the header holds 2 rows and 3 columns. Values go down
    // each column: 1 and 4, then 2 and 5, then 3 and 6. The name length of 5 counts the NUL after
    // "topo".
    std::string want = mat_header(10, 2, 3, 0, 5) + bytes("topo", 5) + values<float>({1, 4, 2, 5, 3, 6});
    // 20 header bytes, 5 name bytes and 6 floats of 4 bytes make 49.
    EXPECT_EQ(read_bytes(p("m.mat")).size(), 49u);
    EXPECT_EQ(read_bytes(p("m.mat")), want);
    EXPECT_EQ(load_ok("m.mat"), "read in " + p("m.mat") + ": [3 x 2] range 1.00 .. 6.00\n");
    EXPECT_EQ(top_values(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST_F(FileFormat, MatComplexRoundTrip) {
    push_complex(2, 2, {1, 2, 3, 4}, {-1, -2, -3, -4});
    save("c.mat");
    // The whole real part comes first, then the whole imaginary part, each column by column; the
    // two are not interleaved.
    EXPECT_EQ(read_bytes(p("c.mat")),
              mat_header(10, 2, 2, 1, 5) + bytes("topo", 5) + values<float>({1, 3, 2, 4, -1, -3, -2, -4}));
    // The printed range covers the real part only, since the imaginary values reach down to -4.
    EXPECT_EQ(load_ok("c.mat"), "read in " + p("c.mat") + ": [2 x 2] range 1.00 .. 4.00 (complex)\n");
    const hf_entry& e = stack_top();
    // An assertion that stops the test, because im() is read next and needs a complex entry.
    ASSERT_EQ(e.complex, 1);
    EXPECT_EQ(std::vector<float>(e.im(), e.im() + 4), (std::vector<float>{-1, -2, -3, -4}));
}

TEST_F(FileFormat, MatDoublePrecisionRoundsToSingle) {
    // Type 0 holds doubles. 0.1 must become the nearest float, and 1e300, too large for single
    // precision, is accepted and must equal the same cast rather than cause a refusal.
    write_bytes(p("d.mat"), mat_header(0, 1, 2, 0, 2) + bytes("x", 2) + values<double>({0.1, 1e300}));
    load_ok("d.mat");
    EXPECT_EQ(top_values(), (std::vector<float>{0.1f, float(1e300)}));
}

TEST_F(FileFormat, DamagedMatFilesAreRefused) {
    // These 16 bytes are exactly the data of a real 2 x 2 matrix, so each case can break one
    // thing. A name length of 4 with no name eats the first 4 bytes and leaves 12; a complex
    // matrix would need 32. The size messages print columns before rows, so 0 rows and 2 columns
    // read "2 x 0".
    std::string v4 = values<float>({1, 2, 3, 4});
    struct {
        std::string file, message;
    } cases[] = {
        // Each names the file and why it is refused.
        {mat_header(1010, 2, 2, 0, 1) + bytes("", 1) + v4,
         "Unsupported file format type in " + p("bad.mat") + ": "},  // big-endian
        {mat_header(11, 2, 2, 0, 1) + bytes("", 1) + v4,
         "Unsupported file format type in " + p("bad.mat") + ": "},  // text
        {mat_header(20, 2, 2, 0, 1) + bytes("", 1) + v4,
         "Unsupported file format type in " + p("bad.mat") + ": "},  // int32
        {mat_header(10, 2, 2, 0, 1).substr(0, 12),
         "Problem reading matlab file header of " + p("bad.mat") + ": the file ends too soon.\n"},
        {mat_header(10, 2, 2, 0, int32_t(0x80000000u)) + v4,
         "Problem reading matlab file header of " + p("bad.mat") + ": a negative name length.\n"},
        // A name running past the end of the file leaves no values to read.
        {mat_header(10, 2, 2, 0, 1000) + v4,
         "Trouble reading data from file " + p("bad.mat") + ": the file ends too soon.\n"},
        {mat_header(10, 2, 2, 0, 4) + v4,
         "Trouble reading data from file " + p("bad.mat") + ": the file ends too soon.\n"},
        {mat_header(10, 100000, 100000, 0, 1) + bytes("", 1) + v4, "Error: "},
        {mat_header(10, 0, 2, 0, 1) + bytes("", 1), "Error: matrix size 2 x 0 is not positive.\n"},
        {mat_header(10, -2, 2, 0, 1) + bytes("", 1) + v4, "Error: matrix size 2 x -2 is not positive.\n"},
        {mat_header(10, 2, 2, 0, 1) + bytes("", 1) + v4.substr(0, 15),
         "Trouble reading data from file " + p("bad.mat") + ": the file ends too soon.\n"},
        {mat_header(10, 2, 2, 1, 1) + bytes("", 1) + v4,
         "Trouble reading data from file " + p("bad.mat") + ": the file ends too soon.\n"},
        {mat_header(10, 20000, 20000, 1, 1) + bytes("", 1) + v4,
         "Trouble reading data from file " + p("bad.mat") + ": the file ends too soon.\n"},
        {"", "Could not read file " + p("bad.mat") + ": it is shorter than any height field.\n"},
        {"M", "Could not read file " + p("bad.mat") + ": it is shorter than any height field.\n"},
    };
    for (auto& c : cases) {
        write_bytes(p("bad.mat"), c.file);
        std::string text = load_fails("bad.mat");
        EXPECT_NE(text.find(c.message), std::string::npos) << c.message << " / " << text;
    }
}

// ---- Targa ----

TEST_F(FileFormat, TargaBytes) {
    hf_entry e;
    // A width of 300 is 0x012c, which needs both bytes of the header's width field and so shows
    // their order: 2c 01.
    ASSERT_EQ(hf_alloc_real(e, 300, 2, "t"), 0);
    e.at(0, 0) = 0.5f;
    e.at(1, 0) = 1;
    // The range is computed after the last sample is set, because at() is a plain store into the
    // field and the entry must go on the stack with a range that fits its data.
    hf_range(e);
    // The stack takes over the entry here; e must not be used afterwards.
    hf_push(std::move(e));
    save("t.tga");
    std::string b = read_bytes(p("t.tga"));
    ASSERT_EQ(b.size(), 18u + 3 * 600);
    // Image type 2 is uncompressed true colour, 0x18 is 24 bits per pixel, and 0x20 puts the first
    // row at the top.
    EXPECT_EQ(b.substr(0, 18), bytes("\0\0\2\0\0\0\0\0\0\0\0\0\x2c\x01\x02\x00\x18\x20", 18));
    // Pixels are stored blue, green, red. Blue is 0, green the low byte and red the high byte of
    // the 16-bit height: 0.5 becomes 32767, or 0x7fff, hence 00 ff 7f.
    EXPECT_EQ(b.substr(18, 9), bytes("\x00\xff\x7f\x00\xff\xff\x00\x00\x00", 9));
    load_ok("t.tga");
    // Targa heights are read over 65535, so a full sample returns as exactly 1.
    EXPECT_EQ(stack_top().at(0, 0), 32767 / 65535.0f);
    EXPECT_EQ(stack_top().at(1, 0), 1.0f);
}

TEST_F(FileFormat, ShortTargaWarnsWithTheMissingPixel) {
    std::string h = bytes("\0\0\2\0\0\0\0\0\0\0\0\0\x04\x00\x04\x00\x18\x20", 18);
    std::string px;
    for (int i = 0; i < 10; i++) px += bytes("\x00\x01\x02", 3);
    write_bytes(p("s.tga"), h + px + "\x05");  // a partial eleventh pixel
    std::string text = load_ok("s.tga");
    // Ten whole pixels were read in rows of 4, so the first missing one is at column 2 of row 2,
    // since 10 = 2 * 4 + 2. The stray byte does not count. The largest height is 513/65535, about
    // 0.008, printed as 0.01.
    EXPECT_EQ(text, "Warning: " + p("s.tga") + " supposed to be [4x4] but stopped at (2,2).\nread in " + p("s.tga") +
                        ": [4 x 4] range 0.00 .. 0.01\n");
    std::vector<float> v = top_values();
    // Element 9 is the last whole pixel: its red byte 02 is the high half and its green byte 01
    // the low half.
    EXPECT_EQ(v[9], 0x0201 / 65535.0f);
    for (int i = 10; i < 16; i++) EXPECT_EQ(v[i], 0.0f);
}

TEST_F(FileFormat, OtherTargaLayoutsAreRefused) {
    // A header that is accepted in layout: 1 x 1, uncompressed, 24 bits, top row first. Each
    // change below spoils one byte of it.
    const char* base = "\0\0\2\0\0\0\0\0\0\0\0\0\x01\x00\x01\x00\x18\x20";
    struct {
        int offset;
        char value;
    } changes[] = {{0, 4}, {1, 1}, {2, 10}, {2, 3}, {16, 32}, {17, 0}, {17, 0x30}};
    for (auto& c : changes) {
        // The copy is made afresh for each case so that changes do not add up, and "abc" supplies
        // the one pixel, so the file is not refused for being short.
        std::string h = bytes(base, 18) + "abc";
        h[size_t(c.offset)] = c.value;
        write_bytes(p("v.tga"), h);
        EXPECT_NE(load_fails("v.tga").find("Sorry, unsupported TGA file type.\n"), std::string::npos);
    }
    write_bytes(p("z.tga"), bytes("\0\0\2\0\0\0\0\0\0\0\0\0\x00\x00\x01\x00\x18\x20", 18));
    load_fails("z.tga");
    // A 65535 x 65535 header over a few bytes is not a short file.
    write_bytes(p("big.tga"), bytes("\0\0\2\0\0\0\0\0\0\0\0\0\xff\xff\xff\xff\x18\x20"
                                    "abc",
                                    21));
    EXPECT_NE(load_fails("big.tga").find("Error: matrix size 65535 x 65535 is too large.\n"), std::string::npos);
    // One byte less than the 18-byte header.
    write_bytes(p("h.tga"), bytes(base, 17));
    EXPECT_NE(load_fails("h.tga").find("Trouble reading TGA file"), std::string::npos);
}

// ---- POT and GIF ----

TEST_F(FileFormat, PotHalvesHoldHighAndLowBytes) {
    push_real(2, 1, {0, 1});
    save("p.pot");
    // The POT file is a GIF twice as wide: read it as one.
    load_ok("p.pot");
    // The left half holds the high bytes and the right half the low bytes. A height of 1 is stored
    // as ff and ff and read as 255/256 + 255/65536, just under 1.
    EXPECT_EQ(top_values(), (std::vector<float>{0, 255 / 256.0f + 255 / 65536.0f}));
    hf_entry gif;
    // Calling the GIF reader directly shows the halves side by side, without joining them: 0 and
    // 255 for the high bytes, then 0 and 255 for the low ones, each over 255.
    ASSERT_EQ(read_gif(p("p.pot").c_str(), gif), 0);
    ASSERT_EQ(gif.xsize, 4);
    EXPECT_EQ(std::vector<float>(gif.re(), gif.re() + 4), (std::vector<float>{0, 1, 0, 1}));

    // With 8 significant bits the low byte is cleared. 0.5 is 0x7fff and is stored as 7f and 00,
    // so the right half is all zero.
    vars.sigbits = 8;
    push_real(2, 1, {0.5f, 1});
    save("q.pot");
    ASSERT_EQ(read_gif(p("q.pot").c_str(), gif), 0);
    EXPECT_EQ(std::vector<float>(gif.re(), gif.re() + 4), (std::vector<float>{127 / 255.0f, 1, 0, 0}));
    // With 12 bits the last 4 are cleared: 0x1234 becomes 0x1230, stored as 12 and 30.
    vars.sigbits = 12;
    push_real(1, 1, {0x1234 / 65535.0f});
    save("r.pot");
    ASSERT_EQ(read_gif(p("r.pot").c_str(), gif), 0);
    EXPECT_EQ(std::vector<float>(gif.re(), gif.re() + 2), (std::vector<float>{0x12 / 255.0f, 0x30 / 255.0f}));
}

TEST_F(FileFormat, PotOfOddWidthIsRefused) {
    // A POT writer doubles the width, which makes it even, so an odd file can only be made by
    // saving a GIF and renaming it.
    push_real(5, 1, {0, 0.25f, 0.5f, 0.75f, 1});
    save("odd.gif");
    std::rename(p("odd.gif").c_str(), p("odd.pot").c_str());
    EXPECT_NE(load_fails("odd.pot").find("Error: file cannot be POT, horizontal dimension is odd.\n"),
              std::string::npos);
    // The signature is valid and the rest is not, so the failure arises inside the GIF decoding
    // and must still be reported as a POT file.
    write_bytes(p("junk.pot"), "GIF89a junk");
    EXPECT_NE(load_fails("junk.pot").find("Trouble reading POT file " + p("junk.pot") + "\n"), std::string::npos);
}

TEST_F(FileFormat, GifIndicesAndPalette) {
    push_real(3, 1, {0, 0.5f, 1});
    save("g.gif");
    load_ok("g.gif");
    EXPECT_EQ(top_values(), (std::vector<float>{0, 127 / 255.0f, 1}));
    // The palette: entry i is (max(i-2,0), i, max(i-3,0)) for all 256 entries.
    std::string b = read_bytes(p("g.gif"));
    // The signature and screen descriptor take 13 bytes and the palette 3 * 256 = 768. The test
    // stops here if the file is shorter, since the loop below indexes into it.
    ASSERT_GT(b.size(), 13u + 768);
    EXPECT_EQ(b.substr(0, 6), "GIF87a");
    // Bit 0x80 says that a global table is present, and the low three bits, all set, give its size
    // as 2 to the power 7 + 1.
    EXPECT_EQ((unsigned char)b[10] & 0x87, 0x87);  // global table of 256 entries
    // For example, entry 10 is (8, 10, 7) and entry 255 is (253, 255, 252). Only the green byte
    // equals the index.
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ((unsigned char)b[13 + 3 * i], i > 2 ? i - 2 : 0);
        EXPECT_EQ((unsigned char)b[14 + 3 * i], i);
        EXPECT_EQ((unsigned char)b[15 + 3 * i], i > 3 ? i - 3 : 0);
    }
    // Content decides: a grey map named .gif is read as a grey map.
    write_bytes(p("pgm.gif"), "P2 1 1 2 1");
    load_ok("pgm.gif");
    EXPECT_EQ(top_values(), (std::vector<float>{0.5f}));
    // The file ends after the width and height, 10 bytes into the 13 that come before any image.
    write_bytes(p("bad.gif"), "GIF89a\x01\x00\x01\x00");
    EXPECT_NE(load_fails("bad.gif").find("Trouble reading GIF file"), std::string::npos);
}

// ---- RAW ----

TEST_F(FileFormat, RawTriangles) {
    push_real(2, 2, {0.1f, 0.2f, 0.3f, 1}, "mesh");
    // Each cell between four samples gives two triangles, so a w x h field has 2 * (w - 1) * (h -
    // 1) of them: 2 here.
    EXPECT_EQ(save("m.raw"), "Writing " + p("m.raw") + ": [2 x 2]\nWriting RAW file (2 triangles)...\n");
    // Every line holds three corners as x, y, height. Both triangles share the diagonal from (0,
    // 0) to (1, 1), whose far corner has height 1.
    EXPECT_EQ(read_bytes(p("m.raw")),
              "mesh\n"
              "0.0000 0.0000 0.1000 1.0000 0.0000 0.2000 1.0000 1.0000 1.0000\n"
              "0.0000 0.0000 0.1000 1.0000 1.0000 1.0000 0.0000 1.0000 0.3000\n");
    // A single row has no cells, so only the title line is written.
    push_real(3, 1, {0, 0.5f, 1}, "row");
    EXPECT_NE(save("r.raw").find("(0 triangles)"), std::string::npos);
    EXPECT_EQ(read_bytes(p("r.raw")), "row\n");
    push_real(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_NE(save("n.raw").find("(8 triangles)"), std::string::npos);
    std::string b = read_bytes(p("n.raw"));
    // One title line and 2 * 2 * 2 = 8 triangle lines.
    EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 9);
}

// ---- PNG ----

struct png_image_info {
    // The -1 in sbit and gamma means that the file has no such chunk, which keeps it apart from a
    // stored value.
    int width = 0, height = 0, depth = 0, type = 0, sbit = -1;
    long gamma = -1;
    std::vector<unsigned> samples;
};

// Decodes a PNG with libpng, samples as stored (16-bit samples whole).
png_image_info decode_png(const std::string& path) {
    png_image_info r;
    png_image img;
    std::memset(&img, 0, sizeof img);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // On an error libpng jumps back to this point. A new default result is returned because r may
    // have changed since setjmp, and such locals have no reliable value after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return png_image_info();
    }
    png_init_io(png, f);
    png_read_info(png, info);
    r.width = int(png_get_image_width(png, info));
    r.height = int(png_get_image_height(png, info));
    r.depth = png_get_bit_depth(png, info);
    r.type = png_get_color_type(png, info);
    png_color_8p sig;
    // sig points into memory owned by info, so its value is copied before the structures are
    // destroyed.
    if (png_get_sBIT(png, info, &sig)) r.sbit = sig->gray;
    png_fixed_point g;
    if (png_get_gAMA_fixed(png, info, &g)) r.gamma = g;
    // The row size is known only once png_read_info has read the header.
    std::vector<unsigned char> row(png_get_rowbytes(png, info));
    for (int y = 0; y < r.height; y++) {
        png_read_row(png, row.data(), nullptr);
        // PNG stores 16-bit samples high byte first, so 12 34 gives 0x1234. Otherwise one byte is
        // taken per pixel, which suits the 8-bit grey images checked here and not packed or
        // coloured ones.
        for (int x = 0; x < r.width; x++)
            r.samples.push_back(r.depth == 16 ? unsigned(row[2 * x] << 8 | row[2 * x + 1]) : row[x]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return r;
}

TEST_F(FileFormat, PngSamplesFollowSigbits) {
    // Up to 8 significant bits give an 8-bit file, more give 16 bits, and the bits below the kept
    // ones are cleared. For 0.5, stored as 0x7fff, 9 bits leave 0x7f80. With 4 bits the high byte
    // 0x7f becomes 0x70, or 112, and with 1 bit it becomes 0.
    struct {
        int sigbits, depth;
        std::vector<unsigned> samples;
    } cases[] = {
        {16, 16, {0, 32767, 65535, 0x1234}},  {12, 16, {0, 0x7ff0, 0xfff0, 0x1230}},
        {9, 16, {0, 0x7f80, 0xff80, 0x1200}}, {8, 8, {0, 127, 255, 0x12}},
        {4, 8, {0, 112, 240, 0x10}},          {1, 8, {0, 0, 128, 0}},
    };
    push_real(4, 1, {0, 0.5f, 1, 0x1234 / 65535.0f});
    for (auto& c : cases) {
        vars.sigbits = c.sigbits;
        save("s.png");
        png_image_info i = decode_png(p("s.png"));
        EXPECT_EQ(i.width, 4);
        EXPECT_EQ(i.height, 1);
        EXPECT_EQ(i.type, PNG_COLOR_TYPE_GRAY);
        EXPECT_EQ(i.depth, c.depth);
        EXPECT_EQ(i.sbit, c.sigbits);
        // libpng's fixed-point gamma is scaled by 100000, so this is 1.0, a linear image.
        EXPECT_EQ(i.gamma, 100000);
        EXPECT_EQ(i.samples, c.samples) << "sigbits " << c.sigbits;
    }
}

TEST_F(FileFormat, PngReadsBackOverPowersOfTwo) {
    push_real(3, 2, {0, 0.5f, 1, 0.25f, 0.75f, 0.125f});
    save("r.png");
    load_ok("r.png");
    // Writing scales by 65535 but reading divides by 65536, so even 1 does not return exactly: it
    // comes back as 65535/65536. Targa, read over 65535, differs in this.
    EXPECT_EQ(top_values(), (std::vector<float>{0, 32767 / 65536.0f, 65535 / 65536.0f, 16383 / 65536.0f,
                                                49151 / 65536.0f, 8191 / 65536.0f}));
}

// Writes a PNG of any layout with libpng, rows given as bytes.
void make_png(const std::string& path, int w, int h, int depth, int type, const std::string& pixels,
              int interlace = PNG_INTERLACE_NONE, const std::vector<png_color>& palette = {}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, type, interlace, 0, 0);
    // The palette has to be set before png_write_info, which writes the chunks that precede the
    // image data.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_write_info(png, info);
    // Derived from the data, so pixels must hold h rows of equal length, already packed: four
    // 2-bit samples are one byte.
    size_t rowbytes = pixels.size() / size_t(h);
    // The count is 7 for Adam7 and 1 without interlacing. Every pass is given all the full rows,
    // and libpng picks the pixels that belong to it.
    int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < h; y++)
            png_write_row(png, reinterpret_cast<png_const_bytep>(pixels.data() + size_t(y) * rowbytes));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST_F(FileFormat, PngColourTypesMapToHeights) {
    // All colours are the same, so a reader that used them instead of the indices would give equal
    // heights and fail. Sixteen entries cover the largest index used, 15.
    std::vector<png_color> pal(16, png_color{9, 9, 9});
    // In colour images red gives the high byte and green the low one, and blue is ignored. Of
    // 16-bit channels only the upper bytes count: 1234 5678 9abc gives 0x12 and 0x56. The packed
    // grey byte 0x1b is 00 01 10 11, or 0, 1, 2, 3, widened by 85 to 0, 85, 170, 255.
    struct {
        int w, depth, type;
        std::string pixels;
        std::vector<float> want;
        int interlace;
    } cases[] = {
        {2, 8, PNG_COLOR_TYPE_GRAY, bytes("\xff\x80", 2), {0.99609375f, 0.5f}, 0},
        {2,
         8,
         PNG_COLOR_TYPE_RGB,
         bytes("\xff\xff\x00\xff\xff\xff", 6),
         {255 / 256.f + 255 / 65536.f, 255 / 256.f + 255 / 65536.f},
         0},
        {1, 16, PNG_COLOR_TYPE_RGB, bytes("\x12\x34\x56\x78\x9a\xbc", 6), {0x12 / 256.f + 0x56 / 65536.f}, 0},
        {2, 8, PNG_COLOR_TYPE_PALETTE, bytes("\x03\x0f", 2), {3 / 256.f, 15 / 256.f}, 0},
        // Samples of fewer than 8 bits: grey widened to 0..255, indices kept.
        {4, 2, PNG_COLOR_TYPE_GRAY, bytes("\x1b", 1), {0, 85 / 256.f, 170 / 256.f, 255 / 256.f}, 0},
        {2, 1, PNG_COLOR_TYPE_GRAY, bytes("\x80", 1), {255 / 256.f, 0}, 0},
        {2, 4, PNG_COLOR_TYPE_PALETTE, bytes("\x3f", 1), {3 / 256.f, 15 / 256.f}, 0},
    };
    for (auto& c : cases) {
        make_png(p("c.png"), c.w, 1, c.depth, c.type, c.pixels, c.interlace,
                 c.type == PNG_COLOR_TYPE_PALETTE ? pal : std::vector<png_color>());
        load_ok("c.png");
        EXPECT_EQ(top_values(), c.want) << "type " << c.type << " depth " << c.depth;
    }
}

TEST_F(FileFormat, InterlacedPngLoadsLikeItsTwin) {
    std::string px;
    // The 63 samples run from 0 to 248 without wrapping, so all differ and a misplaced pixel
    // shows.
    for (int i = 0; i < 9 * 7; i++) px += char(i * 4);
    make_png(p("plain.png"), 9, 7, 8, PNG_COLOR_TYPE_GRAY, px);
    make_png(p("inter.png"), 9, 7, 8, PNG_COLOR_TYPE_GRAY, px, PNG_INTERLACE_ADAM7);
    load_ok("plain.png");
    std::vector<float> plain = top_values();
    load_ok("inter.png");
    EXPECT_EQ(top_values(), plain);
    // Checks the last pixel against its known value, 62 * 4 = 248, since the two loads could agree
    // and both be wrong.
    EXPECT_EQ(plain[62], 248 / 256.0f);
}

TEST_F(FileFormat, PngWithAlphaOrDamageIsRefused) {
    make_png(p("ga.png"), 1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, bytes("\x10\xff", 2));
    EXPECT_NE(load_fails("ga.png").find("Sorry, unsupported PNG file type.\n"), std::string::npos);
    make_png(p("rgba.png"), 1, 1, 8, PNG_COLOR_TYPE_RGBA, bytes("\x10\x20\x30\xff", 4));
    EXPECT_NE(load_fails("rgba.png").find("Sorry, unsupported PNG file type.\n"), std::string::npos);

    push_real(64, 64, {0.5f, 0.25f});
    save("good.png");
    std::string good = read_bytes(p("good.png"));
    // The last 12 bytes are the IEND chunk, so cutting 30 also reaches into what comes before it.
    write_bytes(p("cut.png"), good.substr(0, good.size() - 30));
    EXPECT_NE(load_fails("cut.png").find("Error reading PNG file " + p("cut.png") + ".\n"), std::string::npos);
    // After the 8-byte signature and the 8 bytes of chunk length and type, only the width is left:
    // the file ends inside IHDR.
    write_bytes(p("hdr.png"), good.substr(0, 20));
    load_fails("hdr.png");
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x55;  // a damaged IDAT fails its checksum
    write_bytes(p("crc.png"), flipped);
    load_fails("crc.png");
    EXPECT_NE(load_fails("none.png").find("Error opening PNG file " + p("none.png") + ": No such file or directory.\n"),
              std::string::npos);
}

}  // namespace
