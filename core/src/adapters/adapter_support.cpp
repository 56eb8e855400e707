/*
 * Turns values from engines into short, bounded text for tool calls and splits MCP endpoints into
 * address and credentials. Argument summaries run from argument_detail through string_detail to
 * short_detail, which does the trimming. Limits are counted in characters through the utf8
 * helpers, then applied as byte offsets, so a cut does not split a character.
 */
#include "adapters/adapter_support.hpp"

#include "types/outside_json.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

constexpr std::size_t kDetailChars = 120;
constexpr std::size_t kDiffPreviewChars = 200000;
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";
constexpr std::string_view kTokenMarker = "/mcp?token=";
constexpr std::size_t kTokenDigits = 64;

std::optional<std::string> string_detail(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return short_detail(value.get_ref<const std::string&>());
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

const std::string kSkippedDeepLine =
    "The engine sent a line nested deeper than " + std::to_string(kMaxOutsideJsonDepth) + " levels; it was skipped";
const std::string kDeepRequestRefused =
    "Ormiva refused this request: it nests deeper than " + std::to_string(kMaxOutsideJsonDepth) + " levels";

std::string wire_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool completed_call(const ToolCall& call) {
    return call.status == ToolCallStatus::Completed || call.status == ToolCallStatus::Failed ||
           call.status == ToolCallStatus::Cancelled;
}

std::optional<std::string> short_detail(std::string_view text) {
    std::string joined;
    for (auto word : utf8::split_white_space(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    // Blanks are collapsed before cutting, so runs of spaces or newlines do not use up the limit.
    joined.resize(utf8::offset_of_first_chars(joined, kDetailChars));
    if (joined.empty()) return std::nullopt;
    return joined;
}

std::optional<std::string> argument_detail(const nlohmann::json& arguments) {
    if (arguments.is_object()) {
        // These keys are tried in this order, so "query" beats "path" when both hold text. A blank
        // or non-text member is passed over; if none serves, the first member with usable text is
        // taken.
        for (const char* key : {"query", "q", "prompt", "text", "path", "url"}) {
            auto member = arguments.find(key);
            if (member == arguments.end()) continue;
            if (auto detail = string_detail(*member)) return detail;
        }
        // The default object keeps its members in ascending byte order of their keys.
        for (const auto& member : arguments) {
            if (auto detail = string_detail(member)) return detail;
        }
        return std::nullopt;
    }
    if (arguments.is_string()) {
        const auto& text = arguments.get_ref<const std::string&>();
        auto parsed = parse_outside_json(text);
        // Some arguments arrive as JSON packed in a string. The recursion goes one level only, as
        // the object branch never calls back here.
        if (parsed.is_object()) return argument_detail(parsed);
        return short_detail(text);
    }
    return std::nullopt;
}

std::string clip_diff(std::string text) {
    std::size_t cut = utf8::offset_of_first_chars(text, kDiffPreviewChars);
    // Text within the limit is returned untouched; the note comes on top of the limit, so a cut
    // preview is slightly longer than it.
    if (cut == text.size()) return text;
    text.resize(cut);
    text += "\n[Diff preview truncated after " + std::to_string(kDiffPreviewChars) + " characters]";
    return text;
}

McpEndpoint http_mcp_endpoint(const std::string& endpoint) {
    auto whole = McpEndpoint{endpoint, std::nullopt};
    if (endpoint.size() <= 16 || !endpoint.starts_with(kLoopbackPrefix)) return whole;
    auto marker = endpoint.find(kTokenMarker);
    if (marker == std::string::npos) return whole;
    std::string_view token = std::string_view(endpoint).substr(marker + kTokenMarker.size());
    // The token must be exactly 64 hex digits running to the end of the endpoint; one extra query
    // item after it leaves the endpoint whole.
    if (token.size() != kTokenDigits || !std::all_of(token.begin(), token.end(), is_hex_digit)) return whole;
    // Adding 4 keeps "/mcp" and drops the query, so the token travels in the header and not in the
    // address.
    return {endpoint.substr(0, marker + 4), "Bearer " + std::string(token)};
}

}  // namespace kelvaran
