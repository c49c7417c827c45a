/*
 * Hands the command line to altorra_main and exits with its result.
 */
#include "shell/shell.h"

int main(int argc, char** argv) { return altorra_main(argc, argv); }
