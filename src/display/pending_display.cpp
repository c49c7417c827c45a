// Placeholder until the X displays are built.
#include "display/display.h"
#include "shell/msg.h"

int show(const hf_entry&, const command& c) { return not_available(c[0]); }
int view3d(const hf_entry&, const command& c) { return not_available(c[0]); }
