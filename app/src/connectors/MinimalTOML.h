#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The small part of TOML a coding CLI's configuration uses for its MCP servers: standard tables,
// single-line keys and strings, arrays of strings (also spread over several lines), booleans and
// decimal integers. Anything else marks the table it stood in as unsupported and reading goes on;
// it never fails and never reports a position. UTF-8 text in, values out, no I/O.
namespace MinimalTOML {

using Strings = std::vector<std::string>;
using Value = std::variant<std::string, Strings, bool, std::int64_t>;

// One table section, in file order; two sections with one header stay two tables.
struct Table {
    Strings path;
    // The section's own keys; a key given twice keeps its last value.
    std::map<std::string, Value> values;
    // Some line of the section was refused; what was read stays in `values`.
    bool unsupported = false;

    bool operator==(const Table&) const = default;
};

struct Result {
    std::vector<Table> tables;
    // Something in the text was refused, a header included.
    bool unsupported = false;
};

Result read(std::string_view text);

// The parts of the text between separators that stand outside quotes; never empty. With "#" only
// the part before the first one (the rest of the line is a comment).
Strings split(std::string_view text, char separator);
// A dotted key path with quoted components decoded, or nothing when the text is none.
std::optional<Strings> keys(std::string_view text);
// The decoded text of a single-line literal or basic string (already trimmed), or nothing.
std::optional<std::string> string(std::string_view text);
// The decoded value of a value text, or nothing when it is outside the supported part.
std::optional<Value> value(std::string_view text);

}  // namespace MinimalTOML
