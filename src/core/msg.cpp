#include "core/msg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

msg_sink sink_fn = nullptr;
void* sink_context = nullptr;

// Formats the message and hands it to the sink: short texts in a buffer on the
// stack, longer ones in one of their exact size.
void to_sink(msg_stream stream, const char* fmt, va_list ap) {
    char small[512];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (size_t(n) < sizeof small) {
        sink_fn(stream, small, size_t(n), sink_context);
    } else {
        std::unique_ptr<char[]> big(new char[size_t(n) + 1]);
        std::vsnprintf(big.get(), size_t(n) + 1, fmt, again);
        sink_fn(stream, big.get(), size_t(n), sink_context);
    }
    va_end(again);
}

void to_sink_args(msg_stream stream, const char* fmt, ...) ALTORRA_PRINTF(2, 3);
void to_sink_args(msg_stream stream, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    to_sink(stream, fmt, ap);
    va_end(ap);
}

}  // namespace

void set_msg_sink(msg_sink sink, void* context) {
    if (!sink_fn && sink) std::fflush(stdout);  // what was printed before stays before
    sink_fn = sink;
    sink_context = sink ? context : nullptr;
}

void out(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (sink_fn) to_sink(MSG_OUT, fmt, ap);
    else std::vfprintf(stdout, fmt, ap);
    va_end(ap);
}

void err(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (sink_fn) {
        to_sink(MSG_ERR, fmt, ap);
    } else {
        // Standard output first, so that both streams read in the order
        // written when they go to the same place.
        std::fflush(stdout);
        std::vfprintf(stderr, fmt, ap);
    }
    va_end(ap);
}

void sys_error(const char* msg) {
    int e = errno;
    if (sink_fn) {
        to_sink_args(MSG_ERR, "%s: %s\n", msg, std::strerror(e));
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", msg, std::strerror(e));
}

void sys_errorf(const char* fmt, ...) {
    int e = errno;
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string text = n < 0 ? std::string() : std::string(small, size_t(n) < sizeof small ? size_t(n) : 0);
    if (n >= 0 && size_t(n) >= sizeof small) {
        text.resize(size_t(n) + 1);
        std::vsnprintf(&text[0], size_t(n) + 1, fmt, again);
        text.resize(size_t(n));
    }
    va_end(again);
    errno = e;
    sys_error(text.c_str());
}

void flush_out() {
    if (!sink_fn) std::fflush(stdout);
}

int not_available(const char* word) {
    out("'%s' is not available yet.\n", word);
    return 1;
}
