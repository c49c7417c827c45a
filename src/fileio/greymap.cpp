// Grey maps ("P2" text and "P5" binary, one byte a sample or, above a maximum
// of 255, two bytes most significant first), the content-sniffing reader that also
// hands GIF and MAT files on, and the Octave text writer.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "fileio/bulk_read.h"
#include "fileio/fileio.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
#include "fileio/text_rows.h"
#include "store/hf.h"

namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Next whitespace-separated token into `tok`; false at the end of the input.
// The whitespace that ends the token is left in the stream.
bool next_token(FILE* f, std::string& tok) {
    tok.clear();
    int c;
    do c = getc_unlocked(f);
    while (c != EOF && is_space(c));
    if (c == EOF) return false;
    while (c != EOF && !is_space(c)) {
        tok += char(c);
        c = getc_unlocked(f);
    }
    if (c != EOF) ungetc(c, f);
    return true;
}

// Leading decimal digits (after an optional sign) as an int, saturating; 0
// when the token does not start with a number.
int leading_int(const std::string& tok) {
    long v = std::strtol(tok.c_str(), nullptr, 10);
    if (v > 2147483647L) return 2147483647;
    if (v < -2147483647L - 1) return -2147483647 - 1;
    return int(v);
}

// One ASCII sample token, the n characters at tok (followed by whitespace or
// the end of the text), as a float; false when it is not a number. Plain
// digit strings, by far the most common, skip the library conversion.
bool sample_value(const char* tok, size_t n, float* v) {
    if (n <= 9) {
        unsigned u = 0;
        size_t i = 0;
        while (i < n && unsigned(tok[i] - '0') < 10) u = u * 10 + unsigned(tok[i++] - '0');
        if (i == n) {
            *v = float(u);
            return true;
        }
    }
    // strtof stops at the whitespace after the token at the latest.
    char* end = nullptr;
    float x = std::strtof(tok, &end);
    if (end == tok) return false;
    *v = x;
    return true;
}

// The rest of the stream, read to its end and followed by a zero byte: in
// one read into a work array when the stream can tell its length, else in
// pieces.
struct rest_of_stream {
    float_array mem;
    std::string str;
    const char* data = nullptr;
    size_t size = 0;
};

bool read_rest(FILE* f, rest_of_stream& r) {
    off_t here = ftello(f);
    if (here >= 0 && fseeko(f, 0, SEEK_END) == 0) {
        off_t end = ftello(f);
        if (fseeko(f, here, SEEK_SET) != 0 || end < here) return false;
        size_t want = size_t(end - here);
        r.mem = bulk_buffer(want + 1);
        if (!r.mem) return false;
        char* text = reinterpret_cast<char*>(r.mem.get());
        r.size = read_bulk(f, text, want);
        text[r.size] = 0;
        r.data = text;
        return true;
    }
    std::clearerr(f);
    const size_t piece = size_t(16) << 20;
    for (;;) {
        size_t have = r.str.size();
        try {
            r.str.resize(have + piece);
        } catch (const std::bad_alloc&) {
            return false;
        }
        size_t n = std::fread(&r.str[have], 1, piece, f);
        r.str.resize(have + n);
        if (n < piece || interrupted()) break;
    }
    r.data = r.str.c_str();
    r.size = r.str.size();
    return true;
}

// Tokens in [p, end).
size_t count_tokens(const char* p, const char* end) {
    size_t n = 0;
    bool in = false;
    for (; p < end; p++) {
        bool space = is_space(*p);
        n += !space && !in;
        in = !space;
    }
    return n;
}

// Parses the tokens of [p, end) into d[0 .. most), stopping at the first
// token that is not a number; the number of values written.
size_t parse_tokens(const char* p, const char* end, double maxval, float* d, size_t most) {
    size_t n = 0;
    float v;
    while (n < most) {
        while (p < end && is_space(*p)) p++;
        if (p == end) break;
        const char* t = p;
        while (p < end && !is_space(*p)) p++;
        if (!sample_value(t, size_t(p - t), &v)) break;
        d[n++] = float(double(v) / maxval);
    }
    return n;
}

// The text samples after the header: the rest of the stream cut into parts
// that begin at whitespace, the tokens of each counted, then every part
// parsed on every core straight into its place. Values count up to `total`
// or the first token that is not a number; the places after it stay zero.
// Each sample is a float divided by the maximum in double precision. 0 with
// *got; 1 out of memory; 2 interrupted.
int read_text_samples(FILE* f, float* d, size_t total, double maxval, size_t* got) {
    rest_of_stream text;
    if (!read_rest(f, text)) return 1;
    if (interrupted()) return 2;
    const size_t want = size_t(1) << 20;
    std::vector<size_t> cut = {0}, first;
    std::vector<size_t> parsed;
    try {
        for (size_t at = want; at < text.size; at += want) {
            while (at < text.size && !is_space(text.data[at])) at++;
            if (at < text.size && at > cut.back()) cut.push_back(at);
        }
        cut.push_back(text.size);
        first.resize(cut.size());
        parsed.resize(cut.size() - 1);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    const long parts = long(cut.size() - 1);
    const char* base = text.data;
    // first[k]: the index of part k's first token.
    if (parallel_for(0, parts, 1, [&](long lo, long hi) {
            for (long k = lo; k < hi; k++)
                first[size_t(k) + 1] = count_tokens(base + cut[size_t(k)], base + cut[size_t(k) + 1]);
        }))
        return 2;
    first[0] = 0;
    for (size_t k = 1; k < first.size(); k++) first[k] += first[k - 1];
    if (parallel_for(0, parts, 1, [&](long lo, long hi) {
            for (long k = lo; k < hi; k++) {
                size_t at = first[size_t(k)];
                parsed[size_t(k)] = at < total ? parse_tokens(base + cut[size_t(k)], base + cut[size_t(k) + 1], maxval,
                                                              d + at, total - at)
                                               : 0;
            }
        }))
        return 2;
    // The values run up to the first part that stopped short of its tokens.
    size_t n = 0;
    for (long k = 0; k < parts; k++) {
        size_t at = first[size_t(k)];
        if (at >= total) break;
        n = at + parsed[size_t(k)];
        if (parsed[size_t(k)] < std::min(first[size_t(k) + 1], total) - at) break;
    }
    size_t written = std::min(first.back(), total);
    if (written > n) std::fill(d + n, d + written, 0.0f);
    *got = n;
    return 0;
}

// The grey map after its two-byte magic: header, then the samples.
int read_greymap(FILE* f, hf_entry& e, bool binary) {
    std::string tok;
    // Comment tokens are recognised until the width: each skips its line.
    bool have = next_token(f, tok);
    while (have && tok[0] == '#') {
        int c;
        do c = getc_unlocked(f);
        while (c != EOF && c != '\n');
        have = next_token(f, tok);
    }
    int width = have ? leading_int(tok) : 0;
    int height = next_token(f, tok) ? leading_int(tok) : 0;
    std::string maxtok = next_token(f, tok) ? tok : std::string();
    double maxval = maxtok.empty() ? 0.0 : std::strtod(maxtok.c_str(), nullptr);
    getc_unlocked(f);  // the one whitespace character that ends the header

    // Text samples are divided by the maximum, so it must be above 0. Binary
    // samples are one byte each, divided by 255 whatever the header says, up
    // to a maximum of 255; above it they are two bytes each, most significant
    // first, divided by the maximum (at most 65535, as two bytes can hold).
    if (!binary && !(maxval > 0)) {
        out("Error: grey map maximum value %s is not above 0.\n", maxtok.empty() ? "(none)" : maxtok.c_str());
        return 1;
    }
    const bool wide = binary && maxval > 255;
    if (wide && !(maxval <= 65535)) {
        out("Error: grey map maximum value %s is above 65535.\n", maxtok.c_str());
        return 1;
    }
    hf_entry fresh;
    if (check_claimed_size(width, height, 1) || hf_alloc_real(fresh, width, height, "pgm")) return 1;

    size_t total = fresh.count(), got = 0;
    float* d = fresh.re();
    if (binary) {
        const size_t width_bytes = wide ? 2 : 1;
        float_array raw = bulk_buffer(total * width_bytes);
        if (!raw) {
            out("Error: out of memory.\n");
            return 1;
        }
        got = read_bulk(f, raw.get(), total * width_bytes) / width_bytes;
        if (interrupted()) return 1;
        const unsigned char* in = reinterpret_cast<const unsigned char*>(raw.get());
        int r;
        if (wide) {
            r = convert_parallel(got, [&](size_t lo, size_t hi) {
                for (size_t i = lo; i < hi; i++)
                    d[i] = float(double(unsigned(in[2 * i]) << 8 | in[2 * i + 1]) / maxval);
            });
        } else {
            float scale[256];
            for (int i = 0; i < 256; i++) scale[i] = float(i) / 255.0f;
            r = convert_parallel(got, [&](size_t lo, size_t hi) {
                for (size_t i = lo; i < hi; i++) d[i] = scale[in[i]];
            });
        }
        if (r) return 1;
    } else {
        int r = read_text_samples(f, d, total, maxval, &got);
        if (r == 1) {
            out("Error: out of memory.\n");
            return 1;
        }
        if (r) return 1;
    }
    out("%lu elements read.\n", (unsigned long)got);
    if (got < total) out("Warning: %lu points missing.\n", (unsigned long)(total - got));
    e = std::move(fresh);
    return 0;
}

}  // namespace

// Reads a grey map, or hands a GIF ("GI") or anything else (MAT) to its
// reader, deciding by the first two bytes.
int read_sniffed_stream(FILE* f, const char* path, hf_entry& e) {
    unsigned char magic[2];
    errno = 0;
    if (std::fread(magic, 1, 2, f) < 2) {
        if (std::ferror(f)) sys_errorf("Could not read file %s", path);
        else err("Could not read file %s: it is shorter than any height field.\n", path);
        return 1;
    }
    if (magic[0] == 'P' && (magic[1] == '5' || magic[1] == '2')) return read_greymap(f, e, magic[1] == '5');
    std::rewind(f);
    if (magic[0] == 'G' && magic[1] == 'I') return read_gif_stream(f, path, e);
    return read_mat_stream(f, path, e);
}

// The reader for every name but .pot, .tga and .png. Messages: "Could not
// open input file " and "Could not read file" (system-error reports), "%lu
// elements read.\n" and, for a short file (not a failure), "Warning: %lu
// points missing.\n"; a damaged header (a size of 0 or less or too large, a
// text map's maximum of 0 or below, a binary map's above 65535) is refused
// with its message.
int read_sniffed(const char* path, hf_entry& e) {
    return read_file(path, e, read_sniffed_stream,
                     [](const char* p) { sys_errorf("Could not open input file %s", p); });
}

// The grey-map and Octave writers report "Could not open output file " and
// a failed write as "Error writing file <path>" (system-error reports).
namespace {

// Appends the decimal digits of 0 <= q <= 99999 and a blank.
char* put_sample(char* p, int q) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = char('0' + q % 10);
        q /= 10;
    } while (q);
    while (n) *p++ = digits[--n];
    *p++ = ' ';
    return p;
}

int open_failed(const char* path) {
    sys_errorf("Could not open output file %s", path);
    return 1;
}

int finish(save_file& file, const char* path) {
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}

}  // namespace

// ".pgm": "P2", the size, 65535, then trunc(65535 v) as "%d " with at most 11
// samples a line and every row on a line of its own. Rows are formatted on
// every core (text_rows.h).
int write_pgm_ascii(const hf_entry& e, const char* path) {
    save_file file;
    FILE* f = file.open(path);
    if (!f) return open_failed(path);
    std::fprintf(f, "P2\n%d %d\n%d\n", e.xsize, e.ysize, 65535);
    const float* d = e.re();
    const size_t w = size_t(e.xsize);
    int r = write_text_rows(f, e.ysize, w * 6 + w / 11 + 2, [&](long y, char* p) {
        const float* row = d + size_t(y) * w;
        int online = 0;
        for (size_t x = 0; x < w; x++) {
            p = put_sample(p, quantise(65535.0, row[x], 65535));
            if (++online == 11) {
                *p++ = '\n';
                online = 0;
            }
        }
        if (online) *p++ = '\n';
        return p;
    });
    if (r == 1) {
        out("Error: out of memory.\n");
        return 1;
    }
    if (r) return 1;  // interrupted: the partial file is removed
    return finish(file, path);
}

// ".pg8": "P5", the size, 255, then one byte trunc(255 v) per sample.
int write_pgm_binary(const hf_entry& e, const char* path) {
    save_file file;
    FILE* f = file.open(path);
    if (!f) return open_failed(path);
    std::fprintf(f, "P5\n%d %d\n%d\n", e.xsize, e.ysize, 255);
    std::vector<unsigned char> row(size_t(e.xsize));
    for (int y = 0; y < e.ysize; y++) {
        if (interrupted()) return 1;
        const float* src = e.re() + size_t(y) * size_t(e.xsize);
        for (int x = 0; x < e.xsize; x++) row[size_t(x)] = (unsigned char)(quantise(255.0, src[x], 255) & 255);
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return finish(file, path);
}

// ".oct": the Octave text matrix, one row a line, each value as "%e ".
int write_octave(const hf_entry& e, const char* path, const char* varname) {
    save_file file;
    FILE* f = file.open(path);
    if (!f) return open_failed(path);
    std::fprintf(f, "# name: %s\n# type: matrix\n# rows: %d\n# columns: %d\n", varname, e.ysize, e.xsize);
    const size_t w = size_t(e.xsize);
    int r = write_text_rows(f, e.ysize, w * 16 + 2, [&](long y, char* p) {
        const float* src = e.re() + size_t(y) * w;
        for (size_t x = 0; x < w; x++) {
            p = put_exponent_form(p, double(src[x]));
            *p++ = ' ';
        }
        *p++ = '\n';
        return p;
    });
    if (r == 1) {
        out("Error: out of memory.\n");
        return 1;
    }
    if (r) return 1;
    return finish(file, path);
}
