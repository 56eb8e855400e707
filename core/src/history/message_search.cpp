// Message search: the selected sessions' user and assistant messages are put
// into the per-connection table message_search and queried there, with FTS5
// where SQLite has it and with LIKE otherwise. The query reaches SQLite only as
// a bound parameter, quoted as one FTS5 phrase or escaped as one LIKE pattern.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.hpp"
#include "history/history.hpp"
#include "history/searchable_text.hpp"
#include "types/utf8.hpp"
#include "types/uuid.hpp"

namespace kelvaran {
namespace {

constexpr std::size_t kMaxQueryChars = 200;
constexpr std::size_t kMaxResults = 20;
constexpr std::size_t kContextChars = 200;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Where the match lies in a message, in characters.
struct Match {
    std::size_t start = 0;
    std::size_t length = 0;
};

// The whole query as one FTS5 phrase, so no query text is read as FTS5 syntax.
std::string fts_pattern(std::string_view query) {
    std::string pattern = "\"";
    for (char c : query) pattern += c == '"' ? std::string("\"\"") : std::string(1, c);
    return pattern + "\"";
}

// The query as a LIKE pattern matching it literally anywhere (escape character backslash).
std::string like_pattern(std::string_view query) {
    std::string pattern = "%";
    for (char c : query) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

std::size_t byte_offset(std::string_view text, std::size_t chars) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < chars && offset < text.size(); ++i) utf8::next_char(text, offset);
    return offset;
}

std::optional<Match> match_by_markers(std::string_view highlighted, const std::string& open, const std::string& close) {
    std::size_t at = highlighted.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t inside = at + open.size();
    std::size_t end = std::min(highlighted.find(close, inside), highlighted.size());
    return Match{utf8::count_chars(highlighted.substr(0, at)),
                 utf8::count_chars(highlighted.substr(inside, end - inside))};
}

Match match_by_lowering(std::string_view text, std::string_view query) {
    std::string lowered_text = utf8::to_lower(text);
    std::string lowered_query = utf8::to_lower(query);
    std::size_t found = lowered_text.find(lowered_query);
    if (found == std::string::npos) {
        std::size_t end = 0;
        for (std::size_t next = 0; next < lowered_query.size(); end = next)
            if (utf8::is_white_space(utf8::next_char(lowered_query, next))) break;
        if (end > 0) found = lowered_text.find(std::string_view(lowered_query).substr(0, end));
    }
    if (found == std::string::npos) found = 0;
    Match match{0, utf8::count_chars(query)};
    std::size_t lowered_bytes = 0;
    for (std::size_t offset = 0; lowered_bytes < found && offset < text.size(); ++match.start)
        lowered_bytes += utf8::lower_case_length(utf8::next_char(text, offset));
    return match;
}

std::string snippet(std::string_view text, Match match) {
    std::size_t total = utf8::count_chars(text);
    std::size_t from = match.start > kContextChars ? match.start - kContextChars : 0;
    std::size_t to = match.start + match.length + kContextChars;
    std::size_t begin = byte_offset(text, from);
    std::size_t end = begin + byte_offset(text.substr(begin), to - from);
    std::string out = match.start > kContextChars ? kEllipsis : "";
    out += text.substr(begin, end - begin);
    if (total > to) out += kEllipsis;
    return out;
}

// The two tables a search reads: the index, and message_scan with the messages that wait
// for indexing ahead, read for this search alone.
const char* const kTables[] = {"message_search", "message_scan"};

// One message that matched, with what orders it among the others.
struct Candidate {
    std::optional<std::int64_t> timestamp;
    std::size_t session;  // place in the selected sessions
    std::int64_t order;  // place among its session's messages
};

// Newest first, undated last; equal times in session order, then in message order.
bool before(const Candidate& a, const Candidate& b) {
    if (a.timestamp != b.timestamp) {
        if (a.timestamp && b.timestamp) return *a.timestamp > *b.timestamp;
        return a.timestamp.has_value();
    }
    if (a.session != b.session) return a.session < b.session;
    return a.order < b.order;
}

// The newest matches found so far, at most 20, with their messages and where each matches.
class Newest {
public:
    struct Kept {
        Candidate candidate;
        std::string text;
        Match match;
    };

    bool keeps(const Candidate& candidate) const {
        return kept_.size() < kMaxResults || before(candidate, kept_.back().candidate);
    }
    void keep(const Candidate& candidate, const std::string& text, Match match) {
        if (!keeps(candidate)) return;
        auto at = std::upper_bound(kept_.begin(), kept_.end(), candidate,
                                   [](const Candidate& c, const Kept& k) { return before(c, k.candidate); });
        kept_.insert(at, Kept{candidate, text, match});
        if (kept_.size() > kMaxResults) kept_.pop_back();
    }
    // Whether no message dated `newest` or earlier, nor an undated one, can be kept any more.
    bool closed_to(std::optional<std::int64_t> newest) const {
        if (kept_.size() < kMaxResults || !kept_.back().candidate.timestamp) return false;
        return !newest || *newest < *kept_.back().candidate.timestamp;
    }
    const std::vector<Kept>& kept() const { return kept_; }

private:
    std::vector<Kept> kept_;
};

// (key id, place in the selected sessions) in order, so a key selected twice has its places side by side.
using Places = std::vector<std::pair<std::uint32_t, std::size_t>>;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'); }

// The longest run of ASCII letters and digits in the query, lower-cased. An ASCII message
// that either table finds holds it in some case: FTS5 ends a word at every other ASCII
// character and folds only case inside one, and LIKE finds the whole query, ASCII letters in any case.
std::string ascii_run(std::string_view query) {
    std::string longest;
    std::string run;
    for (char c : query) {
        if (ascii_alnum(c)) {
            run += ascii_lower(c);
            if (run.size() > longest.size()) longest = run;
        } else {
            run.clear();
        }
    }
    return longest;
}

std::string without(std::string text, const std::string& marker) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.erase(at, marker.size());
    return text;
}

class SearchQuery {
public:
    SearchQuery(MessageIndex& index, std::string_view query) : index_(index), query_(query), run_(ascii_run(query)) {}

    // The longest ASCII run of the query: the filter of a query whose run holds this one lets
    // through no message that this one's does not.
    const std::string& run() const { return run_; }

    // Whether the query may be in the message: false only where neither table could find it.
    bool may_match(std::string_view text) const {
        if (run_.empty()) return true;
        // Outside ASCII FTS5 folds letters into ASCII ones (an accented letter into its base).
        if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return true;
        return std::search(text.begin(), text.end(), run_.begin(), run_.end(),
                           [](char a, char b) { return ascii_lower(a) == b; }) != text.end();
    }

    // Reads the matches of `table`, whose messages are `entries`, newest rowid first into
    // `newest`, until no row left could be kept. Only rows that would be kept when read are
    // marked up, so a search marks up about as many rows as it answers.
    void read(const char* table, const MessageIndex::Entries& entries, const Places& places, Newest& newest) {
        const std::string name = table;
        sqlite::Statement& select = index_.prepared(
            index_.fts() ? "SELECT rowid, CASE WHEN wanted(rowid, ?4) THEN highlight(" + name +
                               ", 0, ?2, ?3) END FROM temp." + name + " WHERE " + name + " MATCH ?1 ORDER BY rowid DESC"
                         : "SELECT rowid, CASE WHEN wanted(rowid, ?4) THEN text END FROM temp." + name +
                               " WHERE text LIKE ?1 ESCAPE '\\' ORDER BY rowid DESC");
        const auto first_place = [&](std::uint32_t key) {
            return std::lower_bound(places.begin(), places.end(), std::pair{key, std::size_t{0}});
        };
        const RowTest wanted = [&](std::int64_t rowid) {
            const MessageIndex::Entry* entry = entries.at(rowid);
            if (entry == nullptr) return false;
            auto place = first_place(entry->key);
            return place != places.end() && place->first == entry->key &&
                   newest.keeps(Candidate{entry->timestamp, place->second, entry->order});
        };
        if (index_.fts()) {
            select.bind(1, fts_pattern(query_));
            select.bind(2, open_);
            select.bind(3, close_);
        } else {
            select.bind(1, like_pattern(query_));
        }
        bind_row_test(select, 4, wanted);
        while (select.step()) {
            const std::int64_t rowid = select.integer(0);
            if (std::optional<std::string> shown = select.optional_text(1)) {
                const MessageIndex::Entry& entry = *entries.at(rowid);
                std::optional<Match> match;
                if (index_.fts()) match = match_by_markers(*shown, open_, close_);
                const std::string text = without(without(*shown, open_), close_);
                if (!match) match = match_by_lowering(text, query_);
                for (auto place = first_place(entry.key); place != places.end() && place->first == entry.key; ++place)
                    newest.keep(Candidate{entry.timestamp, place->second, entry.order}, text, *match);
            }
            if (newest.closed_to(entries.newest_up_to(rowid - 1))) break;
        }
        // Left part way, the statement would keep its read of the store, and so hold the WAL's
        // checkpoint back, until it runs again.
        select.reset();
    }

private:
    MessageIndex& index_;
    std::string_view query_;
    std::string run_;
    std::string open_ = new_uuid_v4();
    std::string close_ = new_uuid_v4();
};

}  // namespace

std::vector<MessageSearchResult> History::search_messages(const std::string& raw_query,
                                                          const std::vector<SearchSession>& sessions,
                                                          const std::optional<std::string>& agent_id) {
    // SQLite reads a NUL as the end of the text (FTS5 then fails with "unterminated string", LIKE
    // drops the rest of the pattern), so in a query it separates words as white space does.
    std::string spaced = raw_query;
    std::replace(spaced.begin(), spaced.end(), '\0', ' ');
    std::string_view query = utf8::trim_white_space(spaced);
    std::size_t length = utf8::count_chars(query);
    if (length == 0 || length > kMaxQueryChars) throw CoreError::invalid("Search requires 1\u2013200 characters");

    std::vector<const SearchSession*> selected;
    for (const auto& session : sessions)
        if (!agent_id || session.agent_id == agent_id) selected.push_back(&session);

    if (deleting_) {
        std::vector<std::string> deleted;
        {
            std::lock_guard lock(conn_lock_);
            for (const auto* session : selected)
                if (deleted_keys_.count(session->id)) deleted.push_back(session->id);
        }
        for (const auto& key : deleted) finish_deleting(key);
    }

    std::lock_guard search(search_lock_);
    {
        std::lock_guard persist(persist_lock);
        for (const auto* session : selected) flush(session->id);
    }
    try {
        begin_index_snapshot();
        if (index_.knows_no_key()) {
            std::vector<std::string> keys;
            for (const auto* session : selected) keys.push_back(session->id);
            index_.index_in_stored_order(keys);
        }
        Places places;
        std::vector<std::string> unindexed;
        for (std::size_t place = 0; place < selected.size(); ++place) {
            const std::string& key = selected[place]->id;
            const MessageIndex::Selected found = index_.select(key);
            if (found.ahead) unindexed.push_back(key);
            places.emplace_back(found.id, place);
        }
        std::sort(places.begin(), places.end());

        SearchQuery run(index_, query);
        Newest newest;
        run.read(kTables[0], index_.indexed(), places, newest);
        // What indexing ahead has not reached is read for searches alone: the first search of a
        // long history never waits for all of it to be indexed, and the next keystroke's search
        // reads only what was stored since.
        if (!unindexed.empty()) {
            index_.scan_unindexed(unindexed, MessageIndex::ScanFilter{run.run(), [&run](std::string_view text) {
                                                                          return run.may_match(text);
                                                                      }});
            run.read(kTables[1], index_.scanned(), places, newest);
        }

        std::vector<MessageSearchResult> results;
        // A session's title is filtered once, however many of its messages are found.
        std::vector<std::optional<std::string>> titles(selected.size());
        for (const auto& kept : newest.kept()) {
            const SearchSession& session = *selected[kept.candidate.session];
            std::optional<std::string>& title = titles[kept.candidate.session];
            if (!title) title = searchable_text(session.title);
            results.push_back(MessageSearchResult{session.id, *title, session.engine, kept.candidate.timestamp,
                                                  snippet(kept.text, kept.match)});
        }
        index_.prepared("COMMIT").run();
        return results;
    } catch (...) {
        index_.discard();
        throw;
    }
}

}  // namespace kelvaran
