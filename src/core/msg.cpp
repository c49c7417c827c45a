#include "core/msg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void out(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
}

void err(const char* fmt, ...) {
    // Standard output first, so that both streams read in the order written
    // when they go to the same place.
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void sys_error(const char* msg) {
    int e = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", msg, std::strerror(e));
}

void flush_out() { std::fflush(stdout); }

int not_available(const char* word) {
    out("'%s' is not available yet.\n", word);
    return 1;
}
