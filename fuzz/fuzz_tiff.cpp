// Fuzzes read_tiff_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_READER(read_tiff_stream)
