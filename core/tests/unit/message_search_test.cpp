#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../support/patience.hpp"
#include "error/core_error.hpp"
#include "history/history.hpp"
#include "history/searchable_text.hpp"
#include "store_fixture.hpp"

using namespace kelvaran;
using kelvaran::testing::RawDb;
using kelvaran::testing::StoreDir;
using kelvaran::testing::thrown;

namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kEllipsis = "\xE2\x80\xA6";

// Every search case runs on both search tables: FTS5 and the plain LIKE fallback.
class MessageSearch : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        history = GetParam() ? History::open(dir.data_dir()) : kelvaran::testing::open_without_fts5(dir.data_dir());
        ASSERT_EQ(history->fts(), GetParam());
    }

    void user(const std::string& key, const std::string& text) {
        history->write_row(key, ThreadEvent(ThreadEvent::UserMessage{text}).to_json());
    }
    void event(const std::string& key, const ThreadEvent& event) { history->write_row(key, event.to_json()); }
    // Stamps rows with chosen times (the store stamps the insert time).
    void set_times(const std::string& key, const std::string& expression) {
        RawDb(dir.store_file())
            .exec("UPDATE thread_events SET ts = " + expression + " WHERE persist_key = '" + key + "'");
    }

    std::vector<MessageSearchResult> search(const std::string& query, std::optional<std::string> agent = std::nullopt) {
        return history->search_messages(query, sessions, agent);
    }
    std::vector<std::string> snippets(const std::string& query) {
        std::vector<std::string> out;
        for (const auto& result : search(query)) out.push_back(result.snippet);
        return out;
    }
    // Six keys of user messages and six of one answer each, streamed in 1,000 deltas ("word <i>"),
    // their sequence numbers given by `sequence` of i; the searched sessions are those twelve.
    void fill_twelve_keys(RawDb& db, const std::string& sequence) {
        const std::pair<const char*, ThreadEvent> kinds[] = {{"user", ThreadEvent::UserMessage{"X"}},
                                                             {"answer", ThreadEvent::MessageDelta{"X"}}};
        sessions.clear();
        for (const auto& [kind, event] : kinds) {
            db.exec(std::string("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999) "
                                "INSERT INTO thread_events SELECT '") +
                    kind + "-' || (i % 6), " + sequence + ", replace('" + event.to_json() +
                    "', 'X', 'word ' || i || ' '), 1000 + i FROM n");
            for (int key = 0; key < 6; ++key)
                sessions.push_back(
                    SearchSession{std::string(kind) + "-" + std::to_string(key), "t", "e", std::nullopt});
        }
    }

    StoreDir dir;
    std::shared_ptr<History> history;
    std::vector<SearchSession> sessions = {SearchSession{"s1", "First chat", "claude", std::nullopt},
                                           SearchSession{"s2", "Second chat", "codex", "agent-a"}};
};

}  // namespace

TEST_P(MessageSearch, FindsUserAndAssistantMessagesWithTheirSession) {
    user("s1", "How do I parse JSON?");
    event("s1", ThreadEvent::MessageDelta{"Use a strict "});
    event("s1", ThreadEvent::MessageDelta{"parser for JSON."});
    event("s1", ThreadEvent::ThoughtDelta{"JSON thought"});
    event("s1",
          ThreadEvent::ToolCallStarted{ToolCall{
              "t", ToolCallKind::Read, "JSON tool", "JSON", ToolCallStatus::Pending, {}, "cat JSON", "JSON output"}});
    event("s1", ThreadEvent::PlanUpdated{{"JSON plan"}});
    event("s1", ThreadEvent::Error{"JSON error"});
    user("s2", "nothing here");
    set_times("s1", "100 + seq");

    auto results = search("json");
    ASSERT_EQ(results.size(), 2u);
    // The assistant message is timed by its first delta.
    EXPECT_EQ(results[0], (MessageSearchResult{"s1", "First chat", "claude", 101, "Use a strict parser for JSON."}));
    EXPECT_EQ(results[1], (MessageSearchResult{"s1", "First chat", "claude", 100, "How do I parse JSON?"}));
}

TEST_P(MessageSearch, QuerySyntaxIsMatchedLiterallyAndNeverFails) {
    const std::vector<std::string> messages = {
        R"(He said "hello world" twice)",  // 0
        "glob foo* matches files",  // 1
        "use NEAR(alpha beta) in queries",  // 2
        "x'; DROP TABLE thread_events; --",  // 3
        "50% off_sale today",  // 4
        "offXsale and fifty percent",  // 5
        "plain words only",  // 6
    };
    for (const auto& message : messages) user("s1", message);

    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {R"("hello world")", {messages[0]}},
        {"foo*", {messages[1]}},
        {"NEAR(alpha beta)", {messages[2]}},
        {"'; DROP TABLE thread_events; --", {messages[3]}},
        {"50%", {messages[4]}},
        {"off_sale", {messages[4]}},
        {"words OR only AND NOT plain", {}},
        {"x' OR '1'='1", {}},
        {"alpha:beta -gamma ^delta", {}},
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        EXPECT_EQ(snippets(query), expected);
    }
    for (const std::string query : {"*", "\"", "\"\"\"", "(", "NEAR", "%", "_", "\\", "'", ";"}) {
        SCOPED_TRACE(query);
        EXPECT_NO_THROW(search(query));
    }
    RawDb db(dir.store_file());
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM thread_events"), "7");
}

// Both tables give the same answers; a NUL separates words as a blank does.
TEST_P(MessageSearch, ControlCharactersInTheQueryAnswerLikeAnyOtherCharacter) {
    const std::vector<std::string> messages = {
        "alpha beta gamma",  // 0
        "col1\tcol2",  // 1
        "bell\x07ring",  // 2
        "esc\x1b[0m reset",  // 3
        "line one\nline two",  // 4
    };
    for (const auto& message : messages) user("s1", message);

    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {std::string("alpha\0beta", 10), {messages[0]}},
        {std::string("\0gamma\0", 7), {messages[0]}},
        {std::string("\0\0beta gamma", 12), {messages[0]}},
        {"col1\tcol2", {messages[1]}},
        {"bell\x07ring", {messages[2]}},
        {"esc\x1b[0m", {messages[3]}},
        {"one\nline", {messages[4]}},
        {"\x01", {}},
        {std::string("\x02zeta\0", 6), {}},
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(query));
        EXPECT_EQ(snippets(query), expected);
    }
    for (const std::string query : {std::string("\0", 1), std::string(" \0\t\0 ", 5)}) {
        SCOPED_TRACE(::testing::PrintToString(query));
        EXPECT_EQ(thrown<CoreError>([&] { search(query); }), CoreError::invalid("Search requires 1\xE2\x80\x93"
                                                                                "200 characters"));
    }
}

TEST_P(MessageSearch, SnippetShowsUpTo200CharactersAroundTheMatch) {
    // Multi-byte characters count as one each (and, not being ASCII, never look like a key).
    user("s1", repeat("\xC3\xA9", 250) + " needle " + repeat("\xC3\xBC", 300));
    user("s2", repeat("\xC3\xA4", 199) + " needle tail");
    set_times("s1", "200");
    set_times("s2", "100");
    auto found = search("NEEDLE");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].snippet, kEllipsis + repeat("\xC3\xA9", 199) + " needle " + repeat("\xC3\xBC", 199) + kEllipsis);
    EXPECT_EQ(found[1].snippet, repeat("\xC3\xA4", 199) + " needle tail");
}

TEST_P(MessageSearch, ReturnsTheTwentyNewestWithUndatedRowsLast) {
    for (int i = 0; i < 30; ++i) user("s1", "match " + std::to_string(i));
    set_times("s1", "CASE WHEN seq < 5 THEN NULL ELSE 1000 + seq END");
    auto results = search("match");
    ASSERT_EQ(results.size(), 20u);
    EXPECT_EQ(results.front().snippet, "match 29");
    EXPECT_EQ(results[19].snippet, "match 10");

    for (int i = 0; i < 4; ++i) user("s2", "undated " + std::to_string(i));
    set_times("s2", "NULL");
    std::vector<std::string> undated;
    for (const auto& result : search("undated")) {
        EXPECT_EQ(result.timestamp, std::nullopt);
        undated.push_back(result.snippet);
    }
    EXPECT_EQ(undated, (std::vector<std::string>{"undated 0", "undated 1", "undated 2", "undated 3"}));
}

TEST_P(MessageSearch, CredentialLinesAreNeitherFoundNorShown) {
    user("s1", "deploy notes\npassword: hunter2 deploy\nall deploy done");
    user("s1", "-----BEGIN RSA PRIVATE KEY-----\ndeploy MIIEpAIBAAKCAQEA\n-----END RSA PRIVATE KEY-----");
    user("s1", "key ghp_abcdef deploy");
    EXPECT_EQ(snippets("deploy"), std::vector<std::string>{"deploy notes\nall deploy done"});
    EXPECT_TRUE(search("hunter2").empty());
    EXPECT_TRUE(search("MIIEpAIBAAKCAQEA").empty());
}

// The twenty newest are counted among the messages that can be shown: newer messages that
// hold the word only on credential lines take no place.
TEST_P(MessageSearch, CredentialLinesTakeNoPlaceAmongTheTwentyNewest) {
    for (int i = 0; i < 30; ++i) user("s1", "release " + std::to_string(i));
    for (int i = 0; i < 25; ++i) user("s2", "shown line\napi token for release " + std::to_string(i));
    set_times("s1", "1000 + seq");
    set_times("s2", "2000 + seq");
    auto found = snippets("release");
    ASSERT_EQ(found.size(), 20u);
    EXPECT_EQ(found.front(), "release 29");
    EXPECT_EQ(found.back(), "release 10");
}

TEST_P(MessageSearch, SelectsSessionsAndFindsPendingText) {
    user("s1", "shared word");
    user("s2", "shared word");
    history->add_delta("s2", DeltaKind::Message, "streamed just now");
    EXPECT_EQ(search("shared").size(), 2u);
    auto agent = search("shared", "agent-a");
    ASSERT_EQ(agent.size(), 1u);
    EXPECT_EQ(agent[0].session_id, "s2");
    EXPECT_TRUE(search("shared", "agent-b").empty());
    EXPECT_EQ(snippets("streamed"), std::vector<std::string>{"streamed just now"});
    RawDb db(dir.store_file());
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM thread_events WHERE persist_key = 's2'"), "2");
}

TEST_P(MessageSearch, ValidatesTheQueryLengthInCharacters) {
    user("s1", repeat("\xE2\x82\xAC", 200));
    for (const std::string& bad :
         std::vector<std::string>{"", "   \t\n", "\xE3\x80\x80", repeat("\xE2\x82\xAC", 201)}) {
        try {
            search(bad);
            FAIL() << bad;
        } catch (const CoreError& error) {
            EXPECT_EQ(error, CoreError::invalid("Search requires 1\xE2\x80\x93"
                                                "200 characters"));
        }
    }
    EXPECT_NO_THROW(search("  " + repeat("\xE2\x82\xAC", 200) + "  "));
}

TEST_P(MessageSearch, AnUnreadableRowFailsTheSearchAndLeavesNothingIndexed) {
    user("s1", "good row");
    RawDb(dir.store_file()).exec("INSERT INTO thread_events VALUES ('s1', 1, '{\"Nope\":null}', 1)");
    try {
        search("good");
        FAIL();
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind, CoreError::Kind::Io);
        EXPECT_EQ(error.text.rfind("unknown variant `Nope`", 0), 0u) << error.text;
    }
    RawDb(dir.store_file()).exec("DELETE FROM thread_events WHERE seq = 1");
    sessions = {SearchSession{"s2", "Other", "codex", std::nullopt}};
    EXPECT_TRUE(search("good").empty());
}

// The index kept between searches answers exactly as one built afresh from the same store,
// step by step through the changes a store goes through.
TEST_P(MessageSearch, KeptIndexAnswersAsAFreshIndexAfterEveryChange) {
    auto delta = [&](const std::string& key, const std::string& text) { event(key, ThreadEvent::MessageDelta{text}); };
    auto many = [&](const std::string& key, int rows, const std::string& word) {
        std::string json = ThreadEvent(ThreadEvent::UserMessage{"X"}).to_json();
        RawDb(dir.store_file())
            .exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(rows - 1) + ") INSERT INTO thread_events SELECT '" + key + "', i, replace('" + json +
                  "', 'X', '" + word + " ' || i), CASE WHEN i % 7 = 0 THEN NULL ELSE 1000 + i / 3 END FROM n");
    };
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"user and assistant messages",
         [&] {
             user("s1", "alpha one");
             delta("s1", "alpha reply ");
             delta("s1", "continued");
             user("s2", "alpha two \"quoted\" 100% a_b");
             user("s3", "beta three alpha");
         }},
        {"an assistant message still streaming", [&] { delta("s2", "alpha streaming "); }},
        {"the same message grown", [&] { delta("s2", "beta more"); }},
        {"grown in the pending run", [&] { history->add_delta("s2", DeltaKind::Message, " gamma pending"); }},
        {"closed by a tool call",
         [&] {
             event("s2", ThreadEvent::ToolCallStarted{ToolCall{"t",
                                                               ToolCallKind::Read,
                                                               "alpha tool",
                                                               "alpha",
                                                               ToolCallStatus::Pending,
                                                               {},
                                                               "cat alpha",
                                                               "alpha"}});
         }},
        {"credential lines",
         [&] {
             user("s1", "alpha notes\npassword: alpha hunter2\nbeta done");
             user("s3", "-----BEGIN RSA PRIVATE KEY-----\nalpha\n-----END RSA PRIVATE KEY-----");
             history->add_delta("s3", DeltaKind::Message, "token alpha\nalpha kept");
         }},
        {"thoughts between deltas",
         [&] {
             delta("s1", "alpha before ");
             event("s1", ThreadEvent::ThoughtDelta{"alpha thought"});
             delta("s1", "alpha after");
         }},
        {"a deleted key", [&] { history->delete_thread_history("s3"); }},
        {"the deleted key written again", [&] { user("s3", "alpha reborn beta"); }},
        {"another connection's rows",
         [&] {
             many("s4", 20470, "alpha bulk");
             // One answer streamed in more deltas than are indexed ahead at a time.
             RawDb(dir.store_file())
                 .exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199) "
                       "INSERT INTO thread_events SELECT 's5', i, replace('" +
                       ThreadEvent(ThreadEvent::MessageDelta{"X"}).to_json() +
                       "', 'X', 'alpha piece ' || i || ' '), 2000 FROM n");
         }},
        {"a trimmed key",
         [&] {
             for (int i = 0; i < 10; ++i) user("s4", "alpha after trim " + std::to_string(i));
             ASSERT_EQ(RawDb(dir.store_file()).value("SELECT MIN(seq) FROM thread_events WHERE persist_key = 's4'"),
                       "480");
         }},
        {"a pending run flushed by a closed turn",
         [&] {
             history->add_delta("s1", DeltaKind::Message, "alpha last words");
             history->flush("s1");
             event("s1", ThreadEvent::TurnCompleted{StopReason::EndTurn, {1, 2}});
         }},
        {"times changed by another connection", [&] { set_times("s1", "NULL"); }},
    };
    sessions = {SearchSession{"s1", "First chat", "claude", std::nullopt},
                SearchSession{"s2", "Second chat", "codex", "agent-a"},
                SearchSession{"s3", "Third token chat", "codex", "agent-b"},
                SearchSession{"s4", "Bulk", "claude", "agent-a"},
                SearchSession{"s5", "Streamed", "codex", std::nullopt},
                SearchSession{"s2", "Second chat again", "codex", "agent-a"}};
    const std::vector<std::string> queries = {"alpha",        "beta", "gamma pending", "\"quoted\"",
                                              "100%",         "a_b",  "hunter2",       "alpha bulk 2046",
                                              "alpha bulk 0", "kept", "missing",       "piece 1199 alpha piece"};
    const std::vector<std::optional<std::string>> agents = {std::nullopt, "agent-a", "agent-b", "agent-z"};
    for (const auto& [name, change] : steps) {
        SCOPED_TRACE(name);
        change();
        std::shared_ptr<History> fresh;
        std::uint64_t read_ahead = 0;
        for (const auto& agent : agents) {
            for (const auto& query : queries) {
                // The kept index answers first: it writes the pending runs the fresh one reads.
                auto kept = history->search_messages(query, sessions, agent);
                if (!fresh) {
                    // Its writes are checkpointed first: the WAL's rewind that follows is a commit
                    // the fresh store would take for another connection's change.
                    history->wait_until_checkpointed();
                    fresh = GetParam() ? History::open(dir.data_dir())
                                       : kelvaran::testing::open_without_fts5(dir.data_dir());
                    fresh->wait_until_indexed();
                    read_ahead = fresh->index_rows_read();
                }
                EXPECT_EQ(kept, fresh->search_messages(query, sessions, agent))
                    << "query " << query << ", agent " << agent.value_or("none");
            }
        }
        // A store opened anew had every message indexed before its first search.
        EXPECT_EQ(fresh->index_rows_read(), read_ahead);
        EXPECT_EQ(std::to_string(read_ahead), RawDb(dir.store_file()).value("SELECT COUNT(*) FROM thread_events"));
    }
}

// Searches that come while the stored messages are indexed ahead answer as a store that
// indexed everything first, and no stored row is read twice.
TEST_P(MessageSearch, SearchesWhileIndexingAheadAnswerAsAfterIt) {
    RawDb db(dir.store_file());
    fill_twelve_keys(db, "i");
    const std::string rows = db.value("SELECT COUNT(*) FROM thread_events");
    const std::vector<std::string> queries = {"word 5999", "word 1", "word 3000", "word"};

    auto racing = GetParam() ? History::open(dir.data_dir()) : kelvaran::testing::open_without_fts5(dir.data_dir());
    std::vector<std::vector<MessageSearchResult>> answers;
    for (const auto& query : queries) answers.push_back(racing->search_messages(query, sessions, std::nullopt));
    racing->wait_until_indexed();
    EXPECT_EQ(std::to_string(racing->index_rows_read()), rows);

    history->wait_until_indexed();
    for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(answers[i], search(queries[i])) << queries[i];
}

// Indexing ahead commits a part at a time, each leaving a segment of the FTS5 index that every
// query reads: once it is done the index is merged into one, and answers as before.
TEST_P(MessageSearch, TheIndexBuiltAtOpenEndsInOneSegment) {
    RawDb db(dir.store_file());
    fill_twelve_keys(db, "i");
    const std::vector<std::string> queries = {"word 5999", "word 1", "word"};
    std::vector<std::vector<MessageSearchResult>> answers;
    for (const auto& query : queries) answers.push_back(search(query));

    auto opened = GetParam() ? History::open(dir.data_dir()) : kelvaran::testing::open_without_fts5(dir.data_dir());
    opened->wait_until_indexed();
    EXPECT_EQ(opened->index_segments(), GetParam() ? 1 : 0);
    for (std::size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(opened->search_messages(queries[i], sessions, std::nullopt), answers[i]) << queries[i];
}

// Indexing ahead held after its first part: a search made then answers from what is indexed
// and from the rows not reached yet, read for itself, without indexing any of them, and
// answers as a store that indexed them all.
TEST_P(MessageSearch, ASearchWhileIndexingAheadIsHeldReadsTheRestForItself) {
    RawDb db(dir.store_file());
    // Twelve keys, their rows interleaved; then a key whose rows were stored against their order.
    fill_twelve_keys(db, "i / 6");
    db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
            "INSERT INTO thread_events SELECT 'against', 9 - i, replace('" +
            ThreadEvent(ThreadEvent::UserMessage{"X"}).to_json() + "', 'X', 'word against ' || i), 20000 + i FROM n");
    const auto rows = std::stoull(db.value("SELECT COUNT(*) FROM thread_events"));
    sessions.push_back(SearchSession{"against", "t", "e", std::nullopt});
    const std::vector<std::string> queries = {"word 5999", "word 1", "word 3000", "word", "against", "word against 3"};

    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
        void release() {
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
    };
    auto hold = std::make_shared<Hold>();
    History::Options options;
    options.after_index_part = [hold](std::uint64_t) {
        std::unique_lock lock(hold->mutex);
        hold->held = true;
        hold->changed.notify_all();
        hold->changed.wait(lock, [&] { return hold->released; });
    };
    auto held = GetParam() ? History::open(dir.data_dir(), options)
                           : kelvaran::testing::open_without_fts5(dir.data_dir(), options);
    // Released before the store goes, whatever the test's end.
    struct ReleaseAtEnd {
        Hold& hold;
        ~ReleaseAtEnd() { hold.release(); }
    } release_at_end{*hold};
    {
        std::unique_lock lock(hold->mutex);
        ASSERT_TRUE(hold->changed.wait_for(lock, kelvaran::testing::kPatience, [&] { return hold->held; }));
    }
    const std::uint64_t indexed = held->index_rows_read();
    ASSERT_LT(indexed, rows);
    std::vector<std::vector<MessageSearchResult>> answers;
    for (const auto& query : queries) answers.push_back(held->search_messages(query, sessions, std::nullopt));
    EXPECT_EQ(held->index_rows_read(), indexed) << "the searches indexed rows themselves";

    hold->release();
    held->wait_until_indexed();
    history->wait_until_indexed();
    for (std::size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i]);
        EXPECT_FALSE(answers[i].empty());
        EXPECT_EQ(answers[i], search(queries[i]));
        EXPECT_EQ(answers[i], held->search_messages(queries[i], sessions, std::nullopt));
    }
}

// Indexing ahead let through one part at a time: a test moves it on between two searches.
struct IndexingSteps {
    std::mutex mutex;
    std::condition_variable changed;
    int parts = 0;
    int allowed = 1;
    bool released = false;

    History::Options options() {
        History::Options options;
        options.after_index_part = [this](std::uint64_t) {
            std::unique_lock lock(mutex);
            ++parts;
            changed.notify_all();
            changed.wait(lock, [&] { return released || parts < allowed; });
        };
        return options;
    }
    // Lets `more` parts through and waits until they are indexed.
    bool step(int more) {
        std::unique_lock lock(mutex);
        allowed += more;
        changed.notify_all();
        return changed.wait_for(lock, kelvaran::testing::kPatience, [&] { return parts >= allowed; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

// A query typed letter by letter while indexing ahead goes on: each keystroke's search reads
// only the rows stored since the one before, keeps what indexing ahead reached meanwhile out of
// the scanned rows, and answers as a store that indexed every message.
TEST_P(MessageSearch, KeystrokesWhileIndexingAheadReadTheRestOnce) {
    RawDb db(dir.store_file());
    fill_twelve_keys(db, "i / 6");
    IndexingSteps steps;
    auto held = GetParam() ? History::open(dir.data_dir(), steps.options())
                           : kelvaran::testing::open_without_fts5(dir.data_dir(), steps.options());
    struct ReleaseAtEnd {
        IndexingSteps& steps;
        ~ReleaseAtEnd() { steps.release(); }
    } release_at_end{steps};
    ASSERT_TRUE(steps.step(0));

    const std::vector<std::string> typed = {"w", "wo", "wor", "word", "word 5", "word 59", "word 599"};
    std::uint64_t scanned_first = 0;
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        SCOPED_TRACE(typed[i]);
        const auto answer = held->search_messages(typed[i], sessions, std::nullopt);
        if (i == 0) scanned_first = held->index_rows_scanned();
        // FTS5 finds whole words only: the first letters find nothing there.
        if (typed[i].size() >= 4) EXPECT_FALSE(answer.empty());
        EXPECT_EQ(answer, search(typed[i]));
        // Between two keystrokes indexing ahead goes on, a chat answers on, and another asks.
        ASSERT_TRUE(steps.step(i == 3 ? 8 : 1));
        {
            std::lock_guard persist(held->persist_lock);
            held->add_delta("answer-" + std::to_string(i % 6), DeltaKind::Message, " word 59" + std::to_string(i));
            held->flush("answer-" + std::to_string(i % 6));
        }
        held->write_row("user-" + std::to_string(i % 6),
                        ThreadEvent(ThreadEvent::UserMessage{"word 599 typed " + std::to_string(i)}).to_json());
        written += 2;
    }
    EXPECT_LE(held->index_rows_scanned(), scanned_first + written) << "a keystroke read the unindexed rows again";
    EXPECT_LT(held->index_rows_read(), std::stoull(db.value("SELECT COUNT(*) FROM thread_events")))
        << "indexing ahead ended before the last keystroke";

    steps.release();
    held->wait_until_indexed();
    for (const auto& query : typed) EXPECT_EQ(held->search_messages(query, sessions, std::nullopt), search(query));
}

// A search that fails after making the scan table rolls it back: later searches make it again
// rather than failing with "no such table".
TEST_P(MessageSearch, ASearchAfterAFailedScanMakesItsTableAgain) {
    RawDb db(dir.store_file());
    fill_twelve_keys(db, "i / 6");
    // Past what the first parts of indexing ahead read.
    db.exec("INSERT INTO thread_events VALUES ('broken', 0, '{\"Nope\":null}', 1)");
    IndexingSteps steps;
    auto held = GetParam() ? History::open(dir.data_dir(), steps.options())
                           : kelvaran::testing::open_without_fts5(dir.data_dir(), steps.options());
    struct ReleaseAtEnd {
        IndexingSteps& steps;
        ~ReleaseAtEnd() { steps.release(); }
    } release_at_end{steps};
    ASSERT_TRUE(steps.step(0));

    std::vector<SearchSession> with_broken = sessions;
    with_broken.push_back(SearchSession{"broken", "t", "e", std::nullopt});
    EXPECT_EQ(thrown<CoreError>([&] { held->search_messages("word 1", with_broken, std::nullopt); }).kind,
              CoreError::Kind::Io);
    // The failure forgot what was indexed: indexing ahead starts again and a search scans once more.
    ASSERT_TRUE(steps.step(1));
    for (const std::string query : {"word 1", "word 17"}) {
        SCOPED_TRACE(query);
        std::vector<MessageSearchResult> answer;
        EXPECT_NO_THROW(answer = held->search_messages(query, sessions, std::nullopt));
        EXPECT_FALSE(answer.empty());
        EXPECT_EQ(answer, search(query));
    }
}

// Matches are read newest rowid first until no row left can rank: the twenty newest come back
// whatever order the messages were indexed in.
TEST_P(MessageSearch, TheTwentyNewestComeBackWhateverOrderTheMessagesWereIndexedIn) {
    for (int i = 0; i < 30; ++i) {
        user("s1", "match first " + std::to_string(i));
        user("s2", "match second " + std::to_string(i));
    }
    const struct {
        const char* name;
        std::string first;
        std::string second;
    } cases[] = {
        {"times interleaved between the keys", "1000 + 2 * seq", "1001 + 2 * seq"},
        {"times against the stored order", "2000 - seq", "1000 - seq"},
        {"the key read last the newest", "1000 + seq", "3000 + seq"},
        {"equal times and undated rows", "CASE WHEN seq % 4 = 0 THEN NULL ELSE 1000 + seq / 3 END", "1000 + seq / 4"},
        {"undated rows only", "NULL", "NULL"},
    };
    RawDb db(dir.store_file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_times("s1", c.first);
        set_times("s2", c.second);
        std::vector<std::string> expected;
        for (const auto& row : db.rows("SELECT json_extract(json, '$.UserMessage.text') FROM thread_events "
                                       "ORDER BY ts IS NULL, ts DESC, persist_key, seq LIMIT 20"))
            expected.push_back(row[0]);
        EXPECT_EQ(snippets("match"), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(BothTables, MessageSearch, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Fts5" : "PlainLike"; });

TEST(MessageSearchPlain, MatchesCaseInsensitivelyAndLocatesTheMatch) {
    StoreDir dir;
    auto history = kelvaran::testing::open_without_fts5(dir.data_dir());
    history->write_row("s", ThreadEvent(ThreadEvent::UserMessage{repeat("x ", 125) + "MiXeD Case"}).to_json());
    auto results = history->search_messages("mixed case", {SearchSession{"s", "t", "e", std::nullopt}}, std::nullopt);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].snippet, kEllipsis + repeat("x ", 100) + "MiXeD Case");
}

// The match is found in the lower-cased text and mapped back to characters of the
// message, also where lower-casing changes a character's length.
TEST(MessageSearchPlain, MapsTheLowerCasedMatchBackToCharacters) {
    StoreDir dir;
    auto history = kelvaran::testing::open_without_fts5(dir.data_dir());
    const std::string kelvin = "\xE2\x84\xAA";  // lower-cases to "k"
    const std::string dotted_capital_i = "\xC4\xB0";  // lower-cases to "i" and a combining dot
    std::vector<SearchSession> sessions = {SearchSession{"s", "t", "e", std::nullopt}};
    for (const auto& wide : {kelvin, dotted_capital_i}) {
        history->delete_thread_history("s");
        history->write_row("s", ThreadEvent(ThreadEvent::UserMessage{repeat(wide, 250) + " Needle"}).to_json());
        auto results = history->search_messages("needle", sessions, std::nullopt);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].snippet, kEllipsis + repeat(wide, 199) + " Needle");
    }
}

TEST(SearchableText, KeepsOnlyLinesThatDoNotLookLikeCredentials) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain\r\nlines\n", "plain\nlines"},
        {"a\n\nb", "a\n\nb"},
        {"x\n-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\ny", "x\ny"},
        {"x\n-----BEGIN PRIVATE KEY----- -----END PRIVATE KEY-----\ny", "x\ny"},
        {"x\n-----BEGIN CERTIFICATE-----\ny", "x\n-----BEGIN CERTIFICATE-----\ny"},
        {"x\n-----BEGIN EC PRIVATE KEY-----\nnever ends\nstill hidden", "x"},
        {"ok\n" + repeat("A", 39) + " short\n" + repeat("a", 40), "ok\n" + repeat("A", 39) + " short"},
        {"Authorization: x\nBearer y\nmy pass-word\nPASSWD\nclient_secret\napi_key\nAPI-KEY\ntokens\nCookie: z\nkeep",
         "keep"},
        {"github_pat_x\nAKIAXYZ\nsk-abc\nGHO_x\nghs_x\nghr_x\nghu_x\nghp_x\ntask-list\nkeep", "keep"},
        {"", ""},
    };
    for (const auto& [text, kept] : cases) EXPECT_EQ(searchable_text(text), kept) << text;
}
