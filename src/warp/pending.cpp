// Placeholders for the warps not built yet.
#include "shell/msg.h"
#include "warp/warp.h"

int twist(int mode, double, double, double) { return not_available(mode ? "bloom" : "twist"); }
int cwarp(int, double) { return not_available("cwarp"); }
