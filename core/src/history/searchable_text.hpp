// The credential-line filter of message search: lines that look like secrets
// never enter the search table, so they can neither match nor show in a snippet.
#pragma once

#include <string>
#include <string_view>

namespace kelvaran {

// The lines of `text` that may be indexed, joined with "\n".
std::string searchable_text(std::string_view text);

}  // namespace kelvaran
