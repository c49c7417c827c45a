// Fuzzes read_r16_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_READER(read_r16_stream)
