// Ctrl-C as "stop what you are doing".
//
// The SIGINT handler does nothing but raise the flag. Long loops test
// interrupted() at natural boundaries (a row, a pass, a sweep, a batch of
// droplets) and leave through their ordinary failure path: they release what
// they built, leave the stack as it was before the command, and return 1. The
// interpreter then reports "Interrupted.\n", lowers the flag and abandons the
// rest of the line; the stack's structure (which entries sit in which slots)
// is put back as it was before the command. A command that returned 0 before
// it noticed the flag has finished: its result stays, and the interrupt still
// ends the line there.
#pragma once

#include <atomic>

extern std::atomic<int> interrupt_flag;

// What exec_line returns for a line abandoned because of an interrupt (the
// exit status of a command file so ended, as shells report SIGINT).
enum { INTERRUPTED_RESULT = 130 };

// True once an interrupt has been asked for and not yet handled.
inline bool interrupted() { return interrupt_flag.load(std::memory_order_relaxed) != 0; }
// Raise the flag (the signal handler, and tests).
inline void request_interrupt() { interrupt_flag.store(1, std::memory_order_relaxed); }
// Lower it (the interpreter, once the interrupt is reported).
inline void clear_interrupt() { interrupt_flag.store(0, std::memory_order_relaxed); }
