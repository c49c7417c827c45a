// Placeholders for the filters and complex operations not built yet.
#include "shell/msg.h"
#include "spectral/spectral.h"

int h_fourfilt(double, double, const char* word) { return not_available(word); }
int h_realfilt(double, double, const char* word) { return not_available(word); }
