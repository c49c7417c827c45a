// Fuzzes read_pot_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_GIF_READER(read_pot_stream)
