#include "core/words.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"

bool scan_float(const char* s, float* v) {
    char* end = nullptr;
    float x = std::strtof(s, &end);
    if (end == s) return false;
    *v = x;
    return true;
}

bool scan_double(const char* s, double* v) {
    char* end = nullptr;
    double x = std::strtod(s, &end);
    if (end == s) return false;
    *v = x;
    return true;
}

bool scan_int(const char* s, int* v) {
    const char* p = s;
    while (std::isspace((unsigned char)*p)) p++;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!std::isdigit((unsigned char)*digits)) return false;
    long long x = std::strtoll(p, nullptr, 10);  // saturates at the long long range
    *v = x > INT_MAX ? INT_MAX : x < INT_MIN ? INT_MIN : int(x);
    return true;
}

command::command() {
    for (int k = 0; k < MAX_WORDS; k++) {
        short_[k][0] = '\0';
        word[k] = short_[k];
    }
}

command::command(const command& o) : command() { *this = o; }

command& command::operator=(const command& o) {
    if (this == &o) return *this;
    n = o.n;
    // Copying the pointers would leave them aimed into o, so each word is copied into this
    // object's own storage, slots beyond n included.
    for (int k = 0; k < MAX_WORDS; k++) set_word(k, o.word[k], std::strlen(o.word[k]));
    return *this;
}

void command::set_word(int k, const char* s, size_t len) {
    if (len < WORD_CHARS) {
        long_[k].clear();
        std::memmove(short_[k], s, len);
        short_[k][len] = '\0';
        word[k] = short_[k];
    } else {
        long_[k].assign(s, len);
        word[k] = &long_[k][0];
    }
}

// Argument k as "%f" reads it: true and *v when it converts. In strict mode
// the whole word must be the number, and a word that is not throws.
static bool argument(const command& c, int k, float* v) {
    if (!c.has(k)) return false;
    const char* w = c.word[k];
    char* end = nullptr;
    float x = std::strtof(w, &end);
    bool whole = end != w && *end == '\0';
    if (vars.strict && !whole) throw word_not_a_number(w);
    if (end == w) return false;
    *v = x;
    return true;
}

float command::f(int k, float def) const {
    float v;
    return argument(*this, k, &v) ? v : def;
}

double command::d(int k, double def) const {
    float v;
    return argument(*this, k, &v) ? double(v) : def;
}

int command::i(int k, int def) const {
    float v;
    return argument(*this, k, &v) ? to_int(v) : def;
}

// ASCII letter case folding (the locale-aware tolower is a call per character).
static inline int fold(char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : (unsigned char)c; }

int cmd_match(const char* typed, const char* name, int min) {
    // One pass: stop at the first difference or where the shorter word ends.
    int k = 0;
    for (; typed[k] && name[k]; k++)
        if (fold(typed[k]) != fold(name[k])) return 0;
    // With min 2, "te" against "terrain" gives k = 2 and matches, while "t" does not; k > 0 keeps
    // an empty word from matching when min is 0.
    return k >= min && k > 0;
}

int prefix_equal(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (fold(*a) != fold(*b)) return 0;
    return 1;
}

int ends_with_ci(const char* name, const char* ending) {
    size_t n = std::strlen(name), k = std::strlen(ending);
    return n >= k && prefix_equal(name + n - k, ending);
}
