// Fuzzes read_tga_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_READER(read_tga_stream)
