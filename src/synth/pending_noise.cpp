// Placeholder until the noise generators are built.
#include "shell/msg.h"
#include "synth/synth.h"

int hf_random(int, int) { return not_available("random"); }
int spectral_fill(int, int, float) { return not_available("cfillarray"); }
int fracsyn(int, float) { return not_available("fracsyn"); }
