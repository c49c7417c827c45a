// Greyscale PNG through libpng.
#include "fileio/fileio.h"
#include "shell/msg.h"

int read_png_stream(FILE*, const char*, hf_entry&) { return not_available("load"); }
int read_png(const char*, hf_entry&) { return not_available("load"); }
int write_png(const hf_entry&, const char*) { return not_available("save"); }
