// Placeholders for the analysis operations not built yet.
#include "analysis/analysis.h"
#include "shell/msg.h"

int hf_smooth(double) { return not_available("smooth"); }
int hf_nsmooth(int, double, double) { return not_available("nsmooth"); }
// The caller's word is passed on, not a fixed name, because diff and dif2 share this entry.
int hf_diff(const char* word) { return not_available(word); }
int hf_lslope(const char* word, double, int) { return not_available(word); }
int hf_peak(double, double) { return not_available("peak"); }
// Only word 0, the command's name, is read, so missing coordinates don't matter.
int hf_sample(const command& c) { return not_available(c[0]); }
