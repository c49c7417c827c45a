// The settings commands: `set`, `seed` and the two listings of the variables.
#pragma once

#include "core/settings.h"

// set <name> <value>: 0, or 1 for the refused stacksize changes.
int set_var(const char* name, const char* value);
// The values listing (set without arguments).
void show_vars();
// One line of description per variable (list variables).
void describe_vars();
