// Fuzzes read_asc_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_READER(read_asc_stream)
