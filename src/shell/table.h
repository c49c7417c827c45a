// The command table's rows: what a command is, in one place.
//
// A row holds a command's names with their shortest abbreviations, the
// argument words it takes (kind, default, range) in the order they come,
// what it needs of the stack with its own refusal texts, and for the
// neighbourhood commands the plane function that the command, the kernels
// and the Dask layer all run. The interpreter converts the words and makes
// the stack checks once, from the row, before the handler runs; help,
// completion, the kernels and the fuzz dictionary read the same rows.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "core/words.h"

// A row's max_args when the number of argument words is not checked.
constexpr int ANY_ARGS = -1;
// The most argument words a row describes.
enum { MAX_ARG_SPECS = 8 };

struct cmd_name {
    const char* name;
    int min;  // shortest accepted abbreviation
};

enum arg_kind : char {
    ARG_INT,    // "%d", truncated toward zero, saturating
    ARG_REAL,   // "%f" widened to double
    ARG_FLOAT,  // "%f"
    ARG_WORD,   // a word the handler reads itself (one of `words`, or a name): not converted
};

// One argument word: when absent it takes `def`, or (`like` > 0) the value
// of argument `like` before it. [lo, hi] is the range the command works
// in; values outside it are taken as they come (the command says what it
// does with them), the range is for help, completion and tests.
struct arg_spec {
    const char* name = nullptr;  // null ends the list
    arg_kind kind = ARG_REAL;
    double def = 0;
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    int like = 0;
    const char* words = nullptr;  // the fixed words the place takes, '|' between, or null
    // What leaving the word out means, where `def` does not say it (help
    // and completion show it): "needed", "the top field's size when left out".
    const char* absent = nullptr;
};

// An argument that is one of a few fixed words ("d8|dinf|mfd").
constexpr arg_spec word_arg(const char* name, const char* words) {
    arg_spec s;
    s.name = name;
    s.kind = ARG_WORD;
    s.words = words;
    return s;
}

// The argument words converted as the row says, word 1 first.
struct arg_values {
    double v[MAX_ARG_SPECS + 1] = {};
    double d(int k) const { return v[k]; }
    float f(int k) const { return float(v[k]); }
    int i(int k) const { return int(v[k]); }
};

enum need_kind : char {
    NEEDS_NOTHING,      // the handler looks at the stack itself, if at all
    NEEDS_FIELD,        // a field on top, real or complex
    NEEDS_REAL,         // a real field on top: a complex one is refused
    NEEDS_FIELD_NOTED,  // a field on top; of a complex one the command notes what it takes
};

// What a row needs of the stack, and its refusals: `empty` when the stack is
// empty (null: "Oops: stack empty.\n"), `complex` (a format taking the
// command's name) when the top is complex and the command refuses it, or
// the note it prints and goes on (NEEDS_FIELD_NOTED).
struct stack_need {
    need_kind kind = NEEDS_NOTHING;
    const char* empty = nullptr;
    const char* complex = nullptr;
    // The stack size the command needs (0: any), refused with `shallow`
    // before the top is looked at.
    int depth = 0;
    const char* shallow = nullptr;
};

struct cmd_row;
struct plane_op;

// What a row's own word check returns to let the command go on.
enum { WORDS_OK = -1 };

// One command as the handler receives it: the words, the name the word
// selected, the row and the converted arguments.
struct call {
    const command& c;
    const char* name;
    const cmd_row& row;
    arg_values a;
};

struct cmd_row {
    cmd_name names[20];            // terminated by a null name
    int (*run)(const command& c);  // a row that converts its own words, or null
    // The most argument words the command takes: in strict mode more are
    // refused. ANY_ARGS (a row that does not say) is not checked.
    int max_args = ANY_ARGS;
    arg_spec args[MAX_ARG_SPECS] = {};
    stack_need need = {};
    int (*act)(const call& k) = nullptr;  // the handler of a typed row
    const plane_op* plane = nullptr;      // a neighbourhood command's plane function
    // The command's own checks of its words, made after their conversion and
    // before the stack check (a missing word, a note on a default, words
    // read into k.a): WORDS_OK, or the command's result after its message.
    int (*words)(call& k) = nullptr;
    // In strict mode, the order in which the words are tried ("213": word
    // 2, then 1, then 3); null: from the last to the first.
    const char* strict_order = nullptr;
};

// The rows, in the order the interpreter tries them.
const std::vector<const cmd_row*>& command_rows();
// The row a typed command word selects, and that name in *name; null for a
// word no row takes (help is the interpreter's own).
const cmd_row* find_row(const char* word, const char** name);
// The arguments of c converted as `row` says (strict mode: may throw
// word_not_a_number for the last word that is not a number).
arg_values convert_args(const cmd_row& row, const command& c);
// The row's stack checks on the stack as it is: 0, or 1 after its refusal.
int check_stack(const cmd_row& row, const char* name);
// The number of argument words a row describes.
int arg_count(const cmd_row& row);
// The fixed words of an argument, in the row's order (none for a number).
std::vector<std::string> arg_words(const arg_spec& s);
