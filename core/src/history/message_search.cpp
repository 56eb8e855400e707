// Message search: the selected sessions' user and assistant messages are put
// into the per-connection table message_search and queried there, with FTS5
// where SQLite has it and with LIKE otherwise. The query reaches SQLite only as
// a bound parameter, quoted as one FTS5 phrase or escaped as one LIKE pattern.

#include <algorithm>
#include <map>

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

struct Hit {
    const SearchSession* session;
    std::optional<std::int64_t> timestamp;
};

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

// One message that matched, with what orders it among the others.
struct Candidate {
    std::optional<std::int64_t> timestamp;
    std::size_t session;  // place in the selected sessions
    std::int64_t order;  // place among its session's messages
    std::int64_t rowid;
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

class SearchQuery {
public:
    SearchQuery(MessageIndex& index, std::string_view query) : index_(index), query_(query) {}

    // The rowids of every row that matches, the forgotten ones included.
    std::vector<std::int64_t> matching_rows() {
        sqlite::Statement& select = index_.prepared(index_.fts() ? "SELECT rowid FROM temp.message_search "
                                                                   "WHERE message_search MATCH ?1"
                                                                 : "SELECT rowid FROM temp.message_search "
                                                                   "WHERE text LIKE ?1 ESCAPE '\\'");
        select.bind(1, pattern());
        std::vector<std::int64_t> rowids;
        while (select.step()) rowids.push_back(select.integer(0));
        return rowids;
    }

    // The messages at `rowids` (sorted) and where the query matches in each, read in one pass
    // that marks up only these rows.
    std::map<std::int64_t, std::pair<std::string, Match>> locate(const std::vector<std::int64_t>& rowids) {
        std::map<std::int64_t, std::pair<std::string, Match>> located;
        if (rowids.empty()) return located;
        sqlite::Statement& select =
            index_.prepared(index_.fts() ? "SELECT rowid, text, highlight(message_search, 0, ?2, ?3) "
                                           "FROM temp.message_search WHERE message_search MATCH ?1 "
                                           "AND rowid BETWEEN ?4 AND ?5 AND kept_row(rowid, ?6)"
                                         : "SELECT rowid, text, NULL FROM temp.message_search "
                                           "WHERE rowid BETWEEN ?4 AND ?5 AND kept_row(rowid, ?6)");
        if (index_.fts()) {
            select.bind(1, pattern());
            select.bind(2, open_);
            select.bind(3, close_);
        }
        select.bind(4, rowids.front());
        select.bind(5, rowids.back());
        bind_kept_rows(select, 6, rowids);
        while (select.step()) {
            std::string text = select.text(1);
            std::optional<std::string> highlighted = select.optional_text(2);
            std::optional<Match> match;
            if (highlighted) match = match_by_markers(*highlighted, open_, close_);
            if (!match) match = match_by_lowering(text, query_);
            located.insert_or_assign(select.integer(0), std::pair{std::move(text), *match});
        }
        for (std::int64_t rowid : rowids)
            if (!located.count(rowid))
                throw CoreError::io("message " + std::to_string(rowid) + " left the search table");
        return located;
    }

private:
    std::string pattern() const { return index_.fts() ? fts_pattern(query_) : like_pattern(query_); }

    MessageIndex& index_;
    std::string_view query_;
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
        // (key id, place) in order, so a key selected twice has its places side by side.
        std::vector<std::pair<std::uint32_t, std::size_t>> places;
        for (std::size_t place = 0; place < selected.size(); ++place)
            places.emplace_back(index_.catch_up(selected[place]->id), place);
        std::sort(places.begin(), places.end());

        SearchQuery run(index_, query);
        std::vector<Candidate> candidates;
        for (std::int64_t rowid : run.matching_rows()) {
            const MessageIndex::Entry* entry = index_.entry(rowid);
            if (entry == nullptr) continue;
            auto place = std::lower_bound(places.begin(), places.end(), std::pair{entry->key, std::size_t{0}});
            for (; place != places.end() && place->first == entry->key; ++place)
                candidates.push_back(Candidate{entry->timestamp, place->second, entry->order, rowid});
        }
        std::size_t kept = std::min(candidates.size(), kMaxResults);
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                          before);

        std::vector<std::int64_t> kept_rows;
        for (std::size_t i = 0; i < kept; ++i) kept_rows.push_back(candidates[i].rowid);
        std::sort(kept_rows.begin(), kept_rows.end());
        kept_rows.erase(std::unique(kept_rows.begin(), kept_rows.end()), kept_rows.end());
        const auto located = run.locate(kept_rows);

        std::vector<MessageSearchResult> results;
        for (std::size_t i = 0; i < kept; ++i) {
            const SearchSession& session = *selected[candidates[i].session];
            const auto& [text, match] = located.at(candidates[i].rowid);
            results.push_back(MessageSearchResult{session.id, searchable_text(session.title), session.engine,
                                                  candidates[i].timestamp, snippet(text, match)});
        }
        index_.prepared("COMMIT").run();
        return results;
    } catch (...) {
        index_.discard();
        throw;
    }
}

}  // namespace kelvaran
