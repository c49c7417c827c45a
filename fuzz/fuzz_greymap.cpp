// Fuzzes read_sniffed_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_READER(read_sniffed_stream)
