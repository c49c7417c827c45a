// A map's furniture (see furniture.h).
#include "pictures/furniture.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/msg.h"
#include "core/words.h"
#include "store/geo.h"

namespace {

// Draws a scale bar, a north arrow, a legend and contour heights straight into the caller's
// pixels. draw_furniture wraps the buffer in a canvas and draws the wanted parts in turn, so a
// later part covers an earlier one where they meet. Shapes and glyphs alike end in canvas::blend,
// which clips to the picture. Lettering needs the font to open first; when that fails the shapes
// are still drawn, without their text.
const unsigned char ink[3] = {25, 25, 25}, halo[3] = {255, 255, 255};

struct canvas {
    unsigned char* px;
    int w, h, channels;

    // Blends colour c over pixel (x, y) by coverage a (0 .. 1).
    void blend(int x, int y, const unsigned char* c, double a) {
        // Drops pixels outside the picture, so callers may draw across its edges; !(a > 0) also
        // turns away a NaN coverage.
        if (x < 0 || y < 0 || x >= w || y >= h || !(a > 0)) return;
        unsigned char* p = px + size_t(channels) * (size_t(y) * size_t(w) + size_t(x));
        a = std::min(a, 1.0);
        // Half coverage of ink (25) over 200 gives 200 + 0.5 * (25 - 200) = 112.5, rounded to 113.
        for (int k = 0; k < 3; k++) p[k] = (unsigned char)std::lround(p[k] + a * (c[k] - p[k]));
        if (channels == 4) p[3] = (unsigned char)std::lround(p[3] + a * (255 - p[3]));
    }
    void fill(int x0, int y0, int x1, int y1, const unsigned char* c) {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) blend(x, y, c, 1);
    }
    // A dark rectangle inside a one-pixel halo.
    void bar(int x0, int y0, int x1, int y1, const unsigned char* c) {
        fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, halo);
        fill(x0, y0, x1, y1, c);
    }
};

struct font {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~font() {
        // The face goes before the library, since FT_Done_FreeType also destroys the faces still
        // open in it.
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
    bool open(const std::string& path, int pixels) {
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path.c_str(), 0, &face)) return false;
        return FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels)) == 0;
    }
    // The width of the text in pixels.
    int width(const char* text) {
        // Advances are in 64ths of a pixel. The shift drops the fraction just as draw does, so
        // centred text ends up where this width says.
        int x = 0;
        for (const char* p = text; *p; p++)
            if (!FT_Load_Char(face, FT_ULong((unsigned char)*p), FT_LOAD_DEFAULT))
                x += int(face->glyph->advance.x >> 6);
        return x;
    }
    // Draws the text with its baseline at y from x on, in colour c.
    void draw(canvas& cv, int x, int y, const char* text, const unsigned char* c) {
        for (const char* p = text; *p; p++) {
            if (FT_Load_Char(face, FT_ULong((unsigned char)*p), FT_LOAD_RENDER)) continue;
            // The next FT_Load_Char overwrites this slot, so the glyph is blended and its advance
            // read before the loop goes on.
            const FT_GlyphSlot g = face->glyph;
            const FT_Bitmap& b = g->bitmap;
            // bitmap_top counts rows up from the baseline while y grows downwards: with the
            // baseline at 100 and a top of 12, the first row lands on 88.
            for (unsigned r = 0; r < b.rows; r++)
                for (unsigned col = 0; col < b.width; col++)
                    cv.blend(x + g->bitmap_left + int(col), y - g->bitmap_top + int(r), c,
                             b.buffer[r * unsigned(b.pitch) + col] / 255.0);
            x += int(g->advance.x >> 6);
        }
    }
    // Dark text on a light halo.
    void label(canvas& cv, int x, int y, const char* text) {
        // All eight shifted halo copies come before the ink, or they would cover its strokes.
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                if (dx || dy) draw(cv, x + dx, y + dy, text, halo);
        draw(cv, x, y, text, ink);
    }
};

std::string number_text(double v) {
    char buf[64];
    // Four significant digits: 0.25 stays 0.25, but 12300 comes out as 1.23e+04.
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// The unit of a field's heights as a map writes it.
std::string height_unit(const hf_entry& e) {
    if (!e.geo) return "";
    const std::string& u = e.geo->unit;
    if (u == "metre" || u == "meter" || u == "metres" || u == "meters" || u == "m") return "m";
    if (u == "ft" || u == "foot" || u == "feet" || u == "US survey foot") return "ft";
    return u;
}

}  // namespace

bool furniture_word(const char* w, map_furniture& f) {
    if (cmd_match(w, "scalebar", 5)) return f.scalebar = true;
    if (cmd_match(w, "north", 5)) return f.north = true;
    if (cmd_match(w, "legend", 3)) return f.legend = true;
    if (cmd_match(w, "labels", 3)) return f.labels = true;
    return false;
}

// In metres, a cell of 30 and a width of 1000 allow 7500 at most. The power of ten is 1000 and the
// largest multiple that fits is 5, so the bar is 5000 long, 167 pixels, labelled "5 km".
scale_bar choose_scale_bar(double cell, int width, bool metres) {
    scale_bar b;
    cell = std::fabs(cell);
    const double longest = width / 4.0 * cell;
    // A zero, NaN or infinite length returns the default bar, whose 0 pixels make draw_furniture
    // leave it out.
    if (!(longest > 0) || !std::isfinite(longest)) return b;
    double p = std::pow(10.0, std::floor(std::log10(longest)));
    // The factor 10 and the tolerance absorb rounding: should log10 of 1000 fall just under 3, p
    // is 100 and 10 * p still finds 1000.
    double d = p;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p <= longest * (1 + 1e-12)) d = m * p;
    b.distance = d;
    b.pixels = int(std::lround(d / cell));
    if (!metres) b.label = number_text(d);
    else if (d >= 1000) b.label = number_text(d / 1000) + " km";
    else b.label = number_text(d) + " m";
    return b;
}

std::string furniture_font() {
    static const char* const paths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                        "/usr/share/fonts/dejavu/DejaVuSans.ttf"};
    struct stat st;
    for (const char* p : paths)
        if (stat(p, &st) == 0) return p;
    return "";
}

int draw_furniture(const char* who, unsigned char* px, int width, int height, int channels, const hf_entry& e,
                   double cell, bool metres, const colour_table& table, const map_furniture& f, double north_angle) {
    canvas cv{px, width, height, channels};
    const int side = std::min(width, height);
    const int margin = std::max(4, side / 40), size = std::min(48, std::max(9, side / 28));
    font ft;
    const std::string path = furniture_font();
    bool text = !path.empty() && ft.open(path, size);
    if (!text) out("%s: no font for the labels (install fonts-dejavu-core).\n", who);
    // The search reads the field by pixel position, so the two sizes must agree; an interval of 0
    // would make the step a zero divisor.
    if (f.labels && f.interval > 0 && text && e.xsize == width && e.ysize == height) {
        // In each square of the picture a few labels wide, the height of
        // the every-fifth contour line nearest its middle, written level
        // across the line.
        const double step = 5 * f.interval;
        const int cellsz = std::max(24, 8 * size);
        // A square is used only when its middle lies in the picture: 280-pixel squares in a height
        // of 600 start at 0 and 280, not at 560.
        for (int y0 = 0; y0 + cellsz / 2 < height; y0 += cellsz)
            for (int x0 = 0; x0 + cellsz / 2 < width; x0 += cellsz) {
                int bx = -1, by = -1;
                double best = 1e300, level = 0;
                // The outermost rows and columns are left out because the slopes read a neighbour
                // on every side.
                for (int y = std::max(1, y0); y < std::min(height - 1, y0 + cellsz); y++)
                    for (int x = std::max(1, x0); x < std::min(width - 1, x0 + cellsz); x++) {
                        const float* p = e.re() + size_t(y) * size_t(width) + size_t(x);
                        double h = p[0], gx = (p[1] - p[-1]) / 2.0, gy = (p[width] - p[-width]) / 2.0;
                        double g = std::sqrt(gx * gx + gy * gy);
                        // Level ground would divide by zero below. A NaN neighbour makes g NaN and
                        // fails the first test, a NaN height the second.
                        if (!(g > 0) || !(h == h)) continue;
                        double k = std::round(h / step);
                        // Height difference over slope estimates the distance to the line in
                        // pixels. With a step of 100, height 297 at slope 8 is 3 / 8 of a pixel
                        // from 300 and counts; at slope 4 it is 0.75 away and does not.
                        if (std::fabs(h - k * step) / g > 0.5) continue;
                        double d = std::hypot(x - (x0 + cellsz / 2.0), y - (y0 + cellsz / 2.0));
                        if (d < best) best = d, bx = x, by = y, level = k * step;
                    }
                if (bx < 0) continue;
                const std::string t = number_text(level);
                ft.label(cv, bx - ft.width(t.c_str()) / 2, by + size / 3, t.c_str());
            }
    }
    if (f.scalebar) {
        scale_bar b = choose_scale_bar(cell, width, metres);
        if (b.pixels > 0) {
            const int thick = std::max(3, size / 4), y1 = height - margin, y0 = y1 - thick;
            cv.bar(margin, y0, margin + b.pixels, y1, ink);
            if (text) ft.label(cv, margin, y0 - 3 - size / 4, b.label.c_str());
        }
    }
    if (f.north) {
        // A triangle pointing up, its N below it.
        const int half = std::max(4, size / 2), tall = 3 * half, cx = width - margin - half - 1, top = margin + 1;
        // In the arrow's own frame: along (towards north, from its middle)
        // and across; the tip at along = tall / 2.
        const double sa = std::sin(north_angle), ca = std::cos(north_angle), cy = top + tall / 2.0;
        for (int pass = 0; pass < 2; pass++) {
            const double grow = pass == 0 ? 1 : 0;  // the halo a pixel wider
            // The box reaches tall from the middle each way. The base corners, the farthest
            // points, are about 1.8 * half away and tall is 3 * half, so the triangle fits at any
            // angle.
            for (int y = int(cy) - tall; y <= int(cy) + tall; y++)
                for (int x = cx - tall; x <= cx + tall; x++) {
                    double dx = x - cx, dy = y - cy;
                    // At angle 0 along is -dy, so the tip points up; at a quarter turn it is dx,
                    // so the tip points right.
                    double along = dx * sa - dy * ca, across = dx * ca + dy * sa;
                    double u = (tall / 2.0 - along) / tall;  // 0 at the tip, 1 at the base
                    if (u < -grow / tall || u > 1 + grow / tall) continue;
                    // The half-width grows evenly from 0 at the tip to half at the base; max keeps
                    // it from going negative in the halo ahead of the tip.
                    if (std::fabs(across) <= std::max(0.0, u) * half + grow) cv.blend(x, y, pass == 0 ? halo : ink, 1);
                }
        }
        if (text) ft.label(cv, cx - ft.width("N") / 2, top + tall + 3 + size, "N");
    }
    if (f.legend && table.size > 0) {
        const int bw = std::max(6, side / 40), bh = std::max(16, height / 3);
        const int x1 = width - margin - (text ? ft.width("00000 m") + 4 : 0), x0 = x1 - bw;
        // Starts below the arrow and its N. The max(4, size / 2) repeats the arrow's half, so the
        // two must change together.
        const int y0 = (f.north ? margin + 5 * std::max(4, size / 2) + size : margin) + size / 2, y1 = y0 + bh;
        cv.fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, halo);
        // Undoes the table's scale to get its highest height back; a flat table has scale 0 and
        // one height.
        const double lo = table.lo, hi = table.scale > 0 ? table.lo + (table.size - 1) / table.scale : table.lo;
        for (int y = y0; y < y1; y++) {
            // The top row the highest height, the bottom row the lowest.
            double hgt = hi + (lo - hi) * (bh > 1 ? double(y - y0) / (bh - 1) : 0);
            const unsigned char* c = table.at(hgt);
            for (int x = x0; x < x1; x++) cv.blend(x, y, c, 1);
        }
        if (text) {
            const std::string unit = height_unit(e);
            const std::string top = number_text(hi) + (unit.empty() ? "" : " " + unit), bottom = number_text(lo);
            ft.label(cv, x1 + 4, y0 + size / 2, top.c_str());
            ft.label(cv, x1 + 4, y1, bottom.c_str());
        }
    }
    return 0;
}
