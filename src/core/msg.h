// The messaging layer: every message of the system goes through these, with the
// user's words passed as arguments, never as the format.
#pragma once

#define ALTORRA_PRINTF(a, b) __attribute__((format(printf, a, b)))

// Formatted text on standard output.
void out(const char* fmt, ...) ALTORRA_PRINTF(1, 2);
// Formatted text on standard error.
void err(const char* fmt, ...) ALTORRA_PRINTF(1, 2);
// System-error report on standard error: "<msg>: <description of errno>\n".
void sys_error(const char* msg);
// Push standard output to the console before a slow step or a read.
void flush_out();

// The placeholder for commands whose operation is not built yet.
int not_available(const char* word);
