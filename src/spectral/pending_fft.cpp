// Placeholder until the transform is built.
#include "shell/msg.h"
#include "spectral/spectral.h"

int fftnf(int, const int*, float*, float*, int, double) { return -1; }
int fft_top(int isign, double) { return not_available(isign > 0 ? "fft" : "ifft"); }
int keep_real() { return 0; }
