// The delta lines of the Claude Code stream read without building a document: they are nearly
// every line of a streamed answer, and building and freeing the document of each costs more than
// reading it. The strict pull reader reads them, at a fraction of the document parser's cost per
// byte; it accepts no line the parser refuses, and leaves every line it refuses to the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "events/thread_event.hpp"

namespace kelvaran {
namespace claude {

// What one quick read of a line found.
struct StreamDeltaScan {
    // The line is a whole, well-formed stream event, so `delta` is all it gives; when false the
    // line must be decoded from its document.
    bool stream_event = false;
    // The answer or thinking text the event carries.
    std::optional<ThreadEvent> delta;
};

// The event a stream event's delta of `type` gives: its `text` for an answer, its `thinking` for
// thinking, none for other deltas or a missing member.
std::optional<ThreadEvent> delta_event(std::string_view type, std::optional<std::string> text,
                                       std::optional<std::string> thinking);

// Reads the members a stream event's delta is made of, as the document would give them (the
// last of duplicate members counts, a member of another type is absent). Stops early at a line
// of another type, at nesting deeper than outside JSON may have, and at malformed JSON.
StreamDeltaScan scan_stream_delta(std::string_view line);

}  // namespace claude
}  // namespace kelvaran
