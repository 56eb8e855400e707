/*
 * Decides what a button event does from the time of the last press and whether dictation was
 * already busy then.
 */
#include "dictation/DictationPress.h"

namespace {

constexpr double holdMs = 250;
constexpr double suppressMs = 200;

}  // namespace

DictationPress::Action DictationPress::pressed(double now, bool busy) {
    if (pressedAt_) return Action::none;
    pressedAt_ = now;
    wasActive_ = busy;
    return busy ? Action::stop : Action::start;
}

DictationPress::Action DictationPress::released(double now) {
    // Pressed at 1000 while idle, a release at 1250 stops; one at 1100 leaves dictation running
    // and mutes activations until 1300.
    const bool pushToTalk = pressedAt_ && !wasActive_ && now - *pressedAt_ >= holdMs;
    suppressUntil_ = now + suppressMs;
    pressedAt_.reset();
    return pushToTalk ? Action::stop : Action::none;
}

DictationPress::Action DictationPress::activated(double now, bool busy) const {
    if (pressedAt_ || now < suppressUntil_) return Action::none;
    return busy ? Action::stop : Action::start;
}
