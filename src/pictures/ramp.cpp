// The colour ramps (see ramp.h).
#include "pictures/ramp.h"

#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/msg.h"
#include "core/words.h"

namespace {

// Supplies colour ramps, built in or read from a file, and turns one into a table of evenly spaced
// heights. read_ramp_file hands each line to parse_line, and its caller gets the new ramp only
// when the whole file is good. build_colour_table needs at least one stop: it places relative
// stops in the field's range, sorts them and blends between neighbours. A ramp is marked grey only
// when all its colours are.
colour_ramp make(const char* name, std::initializer_list<ramp_stop> stops) {
    colour_ramp r;
    r.name = name;
    r.stops = stops;
    r.grey = std::all_of(r.stops.begin(), r.stops.end(), [](const ramp_stop& s) { return s.r == s.g && s.g == s.b; });
    return r;
}

const std::vector<colour_ramp>& named() {
    // Built on first use and kept for the rest of the run, so the pointers and references handed
    // out stay valid. terrain must stay first, as default_ramp returns the first entry.
    static const std::vector<colour_ramp> ramps = {
        // Lowland green through tan and brown to rock and snow.
        make("terrain", {{0.00, true, 46, 110, 58},
                         {0.20, true, 104, 158, 76},
                         {0.40, true, 196, 196, 120},
                         {0.60, true, 176, 130, 82},
                         {0.80, true, 140, 112, 96},
                         {0.92, true, 200, 196, 190},
                         {1.00, true, 255, 255, 255}}),
        // Sea below a fifth of the range, then a coast, green land and peaks.
        make("earth", {{0.00, true, 20, 40, 110},
                       {0.19, true, 70, 130, 190},
                       {0.20, true, 220, 210, 150},
                       {0.30, true, 80, 150, 70},
                       {0.60, true, 150, 140, 80},
                       {0.85, true, 130, 110, 100},
                       {1.00, true, 250, 250, 250}}),
        // Sand and rock.
        make("desert", {{0.00, true, 190, 150, 100},
                        {0.40, true, 230, 200, 140},
                        {0.75, true, 180, 110, 70},
                        {1.00, true, 120, 80, 60}}),
        // Ice blue to white.
        make("arctic", {{0.00, true, 90, 130, 170}, {0.50, true, 190, 215, 235}, {1.00, true, 255, 255, 255}}),
        // Black to white by height.
        make("grey", {{0.00, true, 0, 0, 0}, {1.00, true, 255, 255, 255}}),
        // White: the picture is the hillshade alone.
        make("plain", {{0.00, true, 255, 255, 255}, {1.00, true, 255, 255, 255}}),
    };
    return ramps;
}

// One number of a ramp line; the separators of the format are blanks, commas
// and colons.
bool next_number(const char*& p, double* v, bool* percent) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ':' || *p == '\r') p++;
    char* end = nullptr;
    double d = std::strtod(p, &end);
    // strtod also reads words such as inf and nan, which are refused here.
    if (end == p || !std::isfinite(d)) return false;
    p = end;
    if (percent) {
        *percent = *p == '%';
        if (*percent) p++;
    }
    *v = d;
    return true;
}

bool at_end(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ':' || *p == '\r' || *p == '\n') p++;
    return *p == '\0';
}

unsigned char channel(double v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// The colour names map tools accept in a ramp file.
struct colour_name {
    const char* name;
    unsigned char r, g, b;
};
const colour_name colour_names[] = {
    {"white", 255, 255, 255}, {"black", 0, 0, 0},      {"red", 255, 0, 0},       {"green", 0, 255, 0},
    {"blue", 0, 0, 255},      {"yellow", 255, 255, 0}, {"magenta", 255, 0, 255}, {"cyan", 0, 255, 255},
    {"aqua", 0, 191, 191},    {"grey", 191, 191, 191}, {"gray", 191, 191, 191},  {"orange", 255, 127, 0},
    {"brown", 191, 127, 63},  {"purple", 127, 0, 255}, {"violet", 127, 0, 255},  {"indigo", 0, 127, 255},
};

// A colour's name at p (letter case ignored), its colour into c; false when
// the word there is none.
bool named_colour(const char*& p, double* c) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ':') p++;
    const char* end = p;
    while (std::isalpha((unsigned char)*end)) end++;
    if (end == p) return false;
    // The lengths are compared too, or a beginning such as "gr" would pass for green.
    for (const colour_name& n : colour_names)
        if (std::strlen(n.name) == size_t(end - p) && strncasecmp(n.name, p, size_t(end - p)) == 0) {
            c[0] = n.r;
            c[1] = n.g;
            c[2] = n.b;
            p = end;
            return true;
        }
    return false;
}

// Parses one line into the ramp; false when it is not an entry.
bool parse_line(const char* line, colour_ramp& ramp) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    // Blank and comment lines count as parsed. The empty line that read_ramp_file sees after a
    // final newline relies on this.
    if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#') return true;
    // The separator after nv is required. The tests run left to right and stop at the first
    // mismatch, so a short line is not read past its end.
    bool nodata = (p[0] == 'n' || p[0] == 'N') && (p[1] == 'v' || p[1] == 'V') &&
                  (p[2] == ' ' || p[2] == '\t' || p[2] == ',' || p[2] == ':');
    double at = 0, c[4] = {0, 0, 0, 255};
    bool percent = false;
    if (nodata) p += 2;
    else if (!next_number(p, &at, &percent)) return false;
    // named_colour skips separators even when it finds no name, so p is put back before the three
    // numbers are tried.
    const char* before_name = p;
    if (!named_colour(p, c)) {
        p = before_name;
        for (int k = 0; k < 3; k++)
            if (!next_number(p, &c[k], nullptr)) return false;
    }
    // Alpha is optional: without it c[3] keeps its 255, and at_end then refuses anything else left
    // on the line.
    const char* before_alpha = p;
    if (!next_number(p, &c[3], nullptr)) p = before_alpha;
    if (!at_end(p)) return false;
    if (nodata) {
        ramp.has_nodata = true;
        ramp.nodata[0] = channel(c[0]);
        ramp.nodata[1] = channel(c[1]);
        ramp.nodata[2] = channel(c[2]);
        ramp.nodata_alpha = channel(c[3]);
    } else {
        // A percentage is stored as a fraction, 25% as 0.25, and marked relative so that
        // build_colour_table fits it to the range.
        ramp.stops.push_back(
            {percent ? at / 100 : at, percent, channel(c[0]), channel(c[1]), channel(c[2]), channel(c[3])});
    }
    // 254.5 is the lowest value that channel rounds to 255, so this marks the ramp just when the
    // stored alpha is below 255, a no-data colour's included.
    if (c[3] < 254.5) ramp.alpha = true;
    return true;
}

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

const colour_ramp* named_ramp(const char* word) {
    for (const colour_ramp& r : named())
        if (cmd_match(word, r.name.c_str(), 2)) return &r;
    return nullptr;
}

const colour_ramp& default_ramp() { return named()[0]; }

bool letter_option_value(const char* w, double* v) {
    char* end = nullptr;
    double d = std::strtod(w + 1, &end);
    // The whole rest of the word must be a finite number: Z1.5 gives 1.5, while Z and Z2x fail and
    // leave v alone.
    if (end == w + 1 || *end || !std::isfinite(d)) return false;
    *v = d;
    return true;
}

bool names_a_file(const char* word) {
    struct stat st;
    if (stat(word, &st) == 0 && S_ISREG(st.st_mode)) return true;
    if (std::strchr(word, '/')) return true;
    const char* dot = std::strrchr(word, '.');
    // The letter after the last dot tells a file name from a number: ramp.txt passes, but Z1.5
    // does not unless it is an existing regular file.
    if (!dot || dot == word || !std::isalpha((unsigned char)dot[1])) return false;
    for (const char* p = dot + 1; *p; p++)
        if (!std::isalnum((unsigned char)*p)) return false;
    return true;
}

int read_ramp_file(const char* who, const char* path, colour_ramp& ramp) {
    errno = 0;
    struct stat st;
    // fopen can succeed on a directory, so one is turned away beforehand; errno is then still 0
    // and the message falls back to EISDIR.
    std::unique_ptr<FILE, file_closer> f(stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? nullptr : std::fopen(path, "r"));
    if (!f) {
        out("%s: cannot read the ramp file %s: %s.\n", who, path, std::strerror(errno ? errno : EISDIR));
        return 1;
    }
    // Filled apart from ramp, so that a bad line leaves the caller's ramp as it was.
    colour_ramp fresh;
    fresh.name = path;
    fresh.from_file = true;
    std::string line;
    int number = 0;
    for (int ch = 0; ch != EOF;) {
        line.clear();
        while ((ch = std::fgetc(f.get())) != EOF && ch != '\n') line += char(ch);
        number++;
        // A NUL byte would end c_str() early and hide the rest of the line from parse_line, so it
        // is looked for first.
        if (line.find('\0') != std::string::npos || !parse_line(line.c_str(), fresh)) {
            out("%s: %s line %d: not a ramp entry.\n", who, path, number);
            return 1;
        }
    }
    if (fresh.stops.empty()) {
        out("%s: the ramp file %s has no colour.\n", who, path);
        return 1;
    }
    fresh.grey = std::all_of(fresh.stops.begin(), fresh.stops.end(),
                             [](const ramp_stop& s) { return s.r == s.g && s.g == s.b; }) &&
                 (!fresh.has_nodata || (fresh.nodata[0] == fresh.nodata[1] && fresh.nodata[1] == fresh.nodata[2]));
    ramp = std::move(fresh);
    return 0;
}

bool build_colour_table(const colour_ramp& ramp, double lo, double hi, int size, colour_table& table) {
    const bool flat = !(hi > lo);
    // A flat range has a single height and needs a single entry. Otherwise size must be at least
    // 2, because the steps divide by size - 1.
    if (flat) size = 1;
    // Stops at their heights, in order (equal heights keep the file's order,
    // so that a step is drawn as written).
    std::vector<ramp_stop> s = ramp.stops;
    // With a range of 0 to 1000 a relative stop at 0.2 goes to 200. In a flat range the relative
    // stops spread over one unit centred on lo, so the only entry gets the colour halfway through
    // the ramp.
    for (ramp_stop& st : s)
        if (st.relative) st.at = flat ? lo + (st.at - 0.5) : lo + st.at * (hi - lo);
    std::stable_sort(s.begin(), s.end(), [](const ramp_stop& a, const ramp_stop& b) { return a.at < b.at; });
    try {
        table.rgb.assign(3 * size_t(size), 0);
        if (ramp.alpha) table.alpha.assign(size_t(size), 255);
        else table.alpha.clear();
    } catch (const std::bad_alloc&) {
        return false;
    }
    table.size = size;
    table.lo = lo;
    // Table steps per unit of height: 256 entries over a range of 1000 give 0.255. The 0 of a flat
    // range avoids a division by zero, and draw_furniture tests for it.
    table.scale = flat ? 0 : (size - 1) / (hi - lo);
    for (int k = 0; k < size; k++) {
        double h = flat ? lo : lo + (hi - lo) * k / (size - 1);
        // Finds the pair of stops around h, going no further than the last pair. With stops at 0,
        // 10, 10 and 20, height 10 takes the first 10's colour and anything above it starts from
        // the second, which makes a sharp step.
        size_t i = 0;
        while (i + 2 < s.size() && h > s[i + 1].at) i++;
        const ramp_stop& a = s[i];
        const ramp_stop& b = s.size() > 1 ? s[i + 1] : s[i];
        // Two stops at one height would divide by zero, so the first one's colour is taken. A lone
        // stop is paired with itself and colours the whole table.
        double u = b.at > a.at ? (h - a.at) / (b.at - a.at) : 0;
        u = u < 0 ? 0 : u > 1 ? 1 : u;
        unsigned char* c = table.rgb.data() + 3 * size_t(k);
        // With terrain over 0 to 100, height 25 lies a quarter of the way from the stop at 20 to
        // the one at 40, so red is 104 + 0.25 * (196 - 104) = 127.
        c[0] = (unsigned char)std::lround(a.r + u * (b.r - a.r));
        c[1] = (unsigned char)std::lround(a.g + u * (b.g - a.g));
        c[2] = (unsigned char)std::lround(a.b + u * (b.b - a.b));
        if (ramp.alpha) table.alpha[size_t(k)] = (unsigned char)std::lround(a.a + u * (b.a - a.a));
    }
    // No data is black, as GIS tools write it, unless the ramp names a colour.
    static const unsigned char black[3] = {0, 0, 0};
    std::memcpy(table.nodata, ramp.has_nodata ? ramp.nodata : black, 3);
    table.nodata_alpha = ramp.has_nodata ? ramp.nodata_alpha : 255;
    return true;
}
