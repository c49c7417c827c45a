// Placeholder until the file formats are built.
#include "fileio/fileio.h"
#include "shell/msg.h"

int hf_load(const char*) { return not_available("load"); }
int hf_save(const char*) { return not_available("save"); }
int is_hf_filename(const char*) { return 0; }
