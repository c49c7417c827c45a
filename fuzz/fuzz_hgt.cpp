// Fuzzes read_hgt_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_READER(read_hgt_stream)
