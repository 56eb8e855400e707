#pragma once

#include <QString>

namespace Handoff {

// What a hand-off asks of the other engine.
enum class Kind { review, continue_ };

// A reviewer's verdict.
enum class Verdict { approve, changesRequested, reject };

// The conversation carried over to another engine: the text it is given and the
// number of turns (user messages) that text covers.
struct CarryOver {
    QString text;
    int turns = 0;
};

}  // namespace Handoff
