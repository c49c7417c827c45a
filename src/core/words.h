// One command as the shell hands it to an operation: the command word and its
// arguments, and the number conversions every command uses.
#pragma once

#include <climits>
#include <cstddef>
#include <exception>
#include <string>

// At most MAX_WORDS words a command; a word of any length. A word shorter than
// WORD_CHARS lives in the command itself, a longer one on the heap.
enum { MAX_WORDS = 20, WORD_CHARS = 80 };

struct command {
    int n = 0;              // number of words, the command word included
    char* word[MAX_WORDS];  // word i, terminated; a short word may be written in place

    command();
    command(const command& o);
    command& operator=(const command& o);

    // Word i becomes s[0..len).
    void set_word(int i, const char* s, size_t len);

    // Word i (0 = the command word); a position beyond n reads as "".
    const char* operator[](int i) const { return (i >= 0 && i < n) ? word[i] : ""; }
    bool has(int i) const { return i >= 0 && i < n; }

    // Argument i converted like "%f"; `def` when it is absent or does not
    // convert. In strict mode a word that is present must be a number as a
    // whole: any other throws word_not_a_number.
    float f(int i, float def) const;
    // The same value widened to double (the default is used as given).
    double d(int i, double def) const;
    // The same value truncated toward zero to an int (saturating).
    int i(int i, int def) const;

private:
    char short_[MAX_WORDS][WORD_CHARS];
    std::string long_[MAX_WORDS];
};

// What the conversions of a command's arguments throw in strict mode for a
// word that is not a number; the interpreter reports it with the word and
// leaves the stack as it was.
struct word_not_a_number : std::exception {
    std::string word;
    explicit word_not_a_number(const char* w) : word(w) {}
    const char* what() const noexcept override { return "not a number"; }
};

// "%f"-style conversion of a whole word: true and *v set when it converts.
bool scan_float(const char* s, float* v);
// "%lf"-style conversion.
bool scan_double(const char* s, double* v);
// "%d"-style conversion, saturating at the int range instead of wrapping.
bool scan_int(const char* s, int* v);
// Truncation toward zero into the int range; not-a-number gives 0. Inline:
// the displays use it per pixel and per corner.
inline int to_int(double v) {
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return int(v);
}

// Case-insensitive command-word comparison: the typed word matches `name` when
// the shorter of the two is at least `min` characters long and both agree on
// that many characters.
int cmd_match(const char* typed, const char* name, int min);
// 1 when a and b agree, case ignored, over the length of the shorter one.
int prefix_equal(const char* a, const char* b);
// 1 when `name` ends in `ending`, case ignored (a file's ".tif" or ".PNG").
int ends_with_ci(const char* name, const char* ending);
