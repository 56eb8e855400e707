// Message search: the selected sessions' user and assistant messages are put
// into the per-connection table message_search and queried there, with FTS5
// where SQLite has it and with LIKE otherwise. The query reaches SQLite only as
// a bound parameter, quoted as one FTS5 phrase or escaped as one LIKE pattern.

#include <algorithm>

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

// Newest first, undated last, equal times in the order found; at most kMaxResults.
void add_result(std::vector<MessageSearchResult>& results, MessageSearchResult result) {
    auto newer = [](const MessageSearchResult& a, const MessageSearchResult& b) {
        if (a.timestamp && b.timestamp) return *a.timestamp > *b.timestamp;
        return a.timestamp.has_value() && !b.timestamp.has_value();
    };
    results.insert(std::upper_bound(results.begin(), results.end(), result, newer), std::move(result));
    if (results.size() > kMaxResults) results.pop_back();
}

class SearchRun {
public:
    SearchRun(sqlite3* db, bool fts)
        : db_(db), fts_(fts), insert_(db, "INSERT INTO temp.message_search(rowid, text) VALUES (?1, ?2)") {}

    // Indexes a session's user messages and assistant messages (the deltas between two other events).
    void index_session(const SearchSession& session) {
        sqlite::Statement rows(db_, "SELECT json, ts FROM thread_events WHERE persist_key = ?1 ORDER BY seq");
        rows.bind(1, session.id);
        std::string assistant;
        std::optional<std::int64_t> assistant_time;
        while (rows.step()) {
            std::string json = rows.text(0);
            std::optional<std::int64_t> time = rows.optional_integer(1);
            ThreadEvent event = parse(json);
            if (const auto* delta = event.get_if<ThreadEvent::MessageDelta>()) {
                if (assistant.empty()) assistant_time = time;
                assistant += delta->text;
                continue;
            }
            index(session, assistant, assistant_time);
            assistant.clear();
            if (const auto* user = event.get_if<ThreadEvent::UserMessage>()) index(session, user->text, time);
        }
        index(session, assistant, assistant_time);
    }

    std::vector<MessageSearchResult> query(std::string_view query) {
        std::string open = new_uuid_v4();
        std::string close = new_uuid_v4();
        sqlite::Statement select(db_, fts_ ? "SELECT rowid, text, highlight(message_search, 0, ?2, ?3) "
                                             "FROM temp.message_search WHERE message_search MATCH ?1"
                                           : "SELECT rowid, text, NULL FROM temp.message_search "
                                             "WHERE text LIKE ?1 ESCAPE '\\'");
        if (fts_) {
            select.bind(1, fts_pattern(query));
            select.bind(2, open);
            select.bind(3, close);
        } else {
            select.bind(1, like_pattern(query));
        }
        std::vector<MessageSearchResult> results;
        while (select.step()) {
            const Hit& hit = hits_.at(static_cast<std::size_t>(select.integer(0) - 1));
            std::string text = select.text(1);
            std::optional<std::string> highlighted = select.optional_text(2);
            std::optional<Match> match;
            if (highlighted) match = match_by_markers(*highlighted, open, close);
            if (!match) match = match_by_lowering(text, query);
            add_result(results, MessageSearchResult{hit.session->id, searchable_text(hit.session->title),
                                                    hit.session->engine, hit.timestamp, snippet(text, *match)});
        }
        return results;
    }

private:
    static ThreadEvent parse(const std::string& json) {
        try {
            return ThreadEvent::from_json(json);
        } catch (const JsonReadError& error) {
            throw CoreError::io(error.what());
        }
    }

    void index(const SearchSession& session, const std::string& text, std::optional<std::int64_t> time) {
        std::string indexed = searchable_text(text);
        if (utf8::trim_white_space(indexed).empty()) return;
        hits_.push_back(Hit{&session, time});
        insert_.reset();
        insert_.bind(1, static_cast<std::int64_t>(hits_.size()));
        insert_.bind(2, indexed);
        insert_.run();
    }

    sqlite3* db_;
    bool fts_;
    sqlite::Statement insert_;
    std::vector<Hit> hits_;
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

    std::lock_guard persist(persist_lock);
    for (const auto* session : selected) flush(session->id);
    std::lock_guard lock(conn_lock_);
    sqlite3* db = conn_.get();
    sqlite::exec(db, "DELETE FROM temp.message_search");
    std::vector<MessageSearchResult> results;
    try {
        // One transaction for the whole index: row by row, each insert would commit on its own.
        sqlite::exec(db, "BEGIN");
        SearchRun run(db, fts_);
        for (const auto* session : selected) run.index_session(*session);
        results = run.query(query);
        sqlite::exec(db, "COMMIT");
    } catch (...) {
        // The table is emptied after a failure too; the first failure is the one reported.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "DELETE FROM temp.message_search", nullptr, nullptr, nullptr);
        throw;
    }
    sqlite::exec(db, "DELETE FROM temp.message_search");
    return results;
}

}  // namespace kelvaran
