// Placeholders for the hydrology operations not built yet.
#include "hydro/hydro.h"
#include "shell/msg.h"

int fillbasin(int, double) { return not_available("fillbasin"); }
int flowmap() { return not_available("flowmap"); }
