#include "core/interrupt.h"

// Lock-free, so the signal handler may store to it.
std::atomic<int> interrupt_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt flag must be lock-free");
