// Placeholders for the shape generators not built yet.
#include "shell/msg.h"
#include "synth/synth.h"

int yslope(double, double, double) { return not_available("yslope"); }
int gauss(double, double, double, double) { return not_available("gauss"); }
int ring(double, double, double, double, double) { return not_available("ring"); }
int crater(int, double, double, double) { return not_available("crater"); }
