// Holds the store's work at one SQLite statement, on whichever thread runs it: a test holds a
// long work (a search, a history read, a chat's write) right at the statement it names, with
// whatever locks the work holds there, and checks what else goes on meanwhile. Every connection
// the process opens while a hold exists reports the statements it starts; the first one armed
// for waits until released. One hold at a time.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "patience.hpp"

namespace kelvaran::testing {

class StatementHold {
public:
    // Whether the statement about to run, with its values bound, is the one to hold.
    using Match = std::function<bool(std::string_view sql)>;

    // Before the store opens: only connections opened from now on report their statements.
    StatementHold() {
        if (current() != nullptr) throw std::logic_error("one statement hold at a time");
        current() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementHold::watch));
    }
    ~StatementHold() {
        release();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementHold::watch));
        current() = nullptr;
    }
    StatementHold(const StatementHold&) = delete;
    StatementHold& operator=(const StatementHold&) = delete;

    // Holds the next statement that `match`es.
    void arm(Match match) {
        std::lock_guard lock(mutex_);
        match_ = std::move(match);
        held_ = false;
        released_ = false;
    }
    // Waits until a statement is held; false after the test's patience.
    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return held_; });
    }
    // Lets the held statement run, and every later one.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            match_ = nullptr;
        }
        changed_.notify_all();
    }

private:
    static StatementHold*& current() {
        static StatementHold* hold = nullptr;
        return hold;
    }

    static int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementHold::started, nullptr);
        return SQLITE_OK;
    }

    static int started(unsigned, void*, void* statement, void*) {
        if (StatementHold* hold = current()) hold->maybe_hold(static_cast<sqlite3_stmt*>(statement));
        return 0;
    }

    void maybe_hold(sqlite3_stmt* statement) {
        std::unique_lock lock(mutex_);
        if (!match_ || held_) return;
        char* expanded = sqlite3_expanded_sql(statement);
        const bool matches = expanded != nullptr && match_(expanded);
        sqlite3_free(expanded);
        if (!matches) return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Match match_;
    bool held_ = false;
    bool released_ = false;
};

}  // namespace kelvaran::testing
