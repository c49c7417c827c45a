// Placeholder until the distribution operations are built.
#include "arith/stats.h"
#include "shell/msg.h"

int hf_normalize(float, float) { return not_available("normalize"); }
int hf_negate() { return not_available("negate"); }
int hf_equalize(float) { return not_available("equalize"); }
int hf_histogram(int) { return not_available("histogram"); }
// Fails silently, unlike the stubs above, and leaves the vector untouched, so a result of 1 means
// no counts.
int hh_hist(int, std::vector<long>&) { return 1; }
