// The messaging layer: every message of the system goes through these, with the
// user's words passed as arguments, never as the format.
#pragma once

#include <cstddef>

#define ALTORRA_PRINTF(a, b) __attribute__((format(printf, a, b)))

// Formatted text on standard output.
void out(const char* fmt, ...) ALTORRA_PRINTF(1, 2);
// Formatted text on standard error.
void err(const char* fmt, ...) ALTORRA_PRINTF(1, 2);
// System-error report on standard error: "<msg>: <description of errno>\n".
void sys_error(const char* msg);
// The same with a formatted message: "<message>: <description of errno>\n".
void sys_errorf(const char* fmt, ...) ALTORRA_PRINTF(1, 2);
// Push standard output to the console before a slow step or a read.
void flush_out();

// The streams a message is meant for.
enum msg_stream { MSG_OUT = 1, MSG_ERR = 2 };
// Receives the formatted text of each message, in the order written.
using msg_sink = void (*)(msg_stream stream, const char* text, size_t length, void* context);
// While a sink is installed, out(), err() and sys_error() hand their text to it
// instead of the console (an embedding program collects what a command said);
// set_msg_sink(nullptr, nullptr) returns to the console.
void set_msg_sink(msg_sink sink, void* context);

// The placeholder for commands whose operation is not built yet.
int not_available(const char* word);
