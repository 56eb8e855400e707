#pragma once

#include <limits>
#include <optional>

// The microphone button's press timing, fed the event times in milliseconds: a press toggles the
// dictation at once; a press that started it and is held at least 0.25 s stops it on release
// (push-to-talk); a keyboard or accessibility activation during a press or in the 0.2 s after a
// release is ignored, so one click never acts twice.
class DictationPress {
public:
    enum class Action { none, start, stop };

    Action pressed(double now, bool busy);
    Action released(double now);
    Action activated(double now, bool busy) const;

private:
    std::optional<double> pressedAt_;
    bool wasActive_ = false;
    double suppressUntil_ = -std::numeric_limits<double>::infinity();
};
