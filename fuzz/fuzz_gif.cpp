// Fuzzes read_gif_stream.
#include "fuzz_reader.h"

ALTORRA_FUZZ_GIF_READER(read_gif_stream)
