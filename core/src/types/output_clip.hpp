// Bounding of tool and command output the core reports.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kelvaran {

// Characters (Unicode scalar values) that clip_output keeps.
inline constexpr std::size_t MAX_OUTPUT_CHARS = 16000;

// Trailing white space removed; absent when nothing is left; past MAX_OUTPUT_CHARS
// only the last ones remain, behind "…\n".
std::optional<std::string> clip_output(std::string text);

// Appends streamed output; past 64,000 bytes keeps the last MAX_OUTPUT_CHARS characters.
void push_output_delta(std::string& buffer, const std::string& delta);

}  // namespace kelvaran
