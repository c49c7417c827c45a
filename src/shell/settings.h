// The settings commands: `set`, `seed` and the two listings of the variables.
#pragma once

#include "core/settings.h"

// set <name> <value>: 0, or 1 for the refused stacksize changes.
int set_var(const char* name, const char* value);
// The values listing (set without arguments).
void show_vars();
// One line of description per variable (list variables).
void describe_vars();

// A name `set` knows, with the fixed values it takes (null-terminated; null
// for a number or no value), in the order `set` tries the names.
struct setting_info {
    const char* name;
    int min;                    // shortest accepted abbreviation
    const char* const* values;  // e.g. TRUE FALSE; null when the value is free
};
// Every setting, terminated by a row with a null name.
const setting_info* setting_table();
// The row a typed name selects (as `set` reads it), or null.
const setting_info* find_setting(const char* typed);
