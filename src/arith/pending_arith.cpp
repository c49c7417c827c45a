// Placeholder until the arithmetic operations are built.
#include "arith/arith.h"
#include "shell/msg.h"

int oneop(const char* word, double, double) { return not_available(word); }
int composit(const char* word, int, int) { return not_available(word); }
