// Fuzzes read_png_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_READER(read_png_stream)
