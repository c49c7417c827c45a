// Fuzzes read_mat_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_READER(read_mat_stream)
