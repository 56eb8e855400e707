#pragma once

#include <cstdlib>

// The machine's load over the last minute, printed beside a bench's figures
// since the machine is shared; -1 when it cannot be read.
inline double loadAverage() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}
