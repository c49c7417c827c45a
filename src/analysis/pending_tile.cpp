// Placeholder until the tile test is built.
#include "analysis/analysis.h"
#include "shell/msg.h"

int hf_tilable(const hf_entry&, int) { return 0; }
int hf_tilable_top(int) { return not_available("tile?"); }
