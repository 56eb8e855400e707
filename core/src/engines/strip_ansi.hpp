// Removal of terminal escape sequences from text.
#pragma once

#include <string>
#include <string_view>

namespace kelvaran {

// Drops control sequences (ESC "[" … final byte), operating-system commands (ESC "]" …
// BEL or ESC "\"), and any other ESC with the character after it.
std::string strip_ansi(std::string_view text);

}  // namespace kelvaran
