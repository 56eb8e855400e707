#pragma once

#include <QString>

namespace Handoff {

// The conversation carried over to another engine: the text it is given and the
// number of turns (user messages) that text covers.
struct CarryOver {
    QString text;
    int turns = 0;
};

}  // namespace Handoff
