// Placeholders for the filters and complex operations not built yet.
#include "shell/msg.h"
#include "spectral/spectral.h"

int h_fourfilt(double, double, const char* word) { return not_available(word); }
int h_realfilt(double, double, const char* word) { return not_available(word); }
int cswap() { return not_available("cswap"); }
int cjoin() { return not_available("cjoin"); }
int csplit() { return not_available("csplit"); }
int cdiff() { return not_available("cdiff"); }
int cint() { return not_available("cint"); }
int cmag() { return not_available("cmag"); }
int cconvert(int mode) { return not_available(mode ? "crect" : "cpolar"); }
