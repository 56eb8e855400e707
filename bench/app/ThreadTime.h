#pragma once

#include <ctime>

// The CPU time the calling thread has used, in seconds: what a bench's work cost one thread,
// whatever else the shared machine runs meanwhile.
inline double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
