// Real store files for tests: a temporary data folder, a second plain SQLite
// connection to look into (or prepare) the file, and a way to open a store on
// a connection that has no FTS5 module.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../support/scratch.hpp"
#include "history/history.hpp"

namespace kelvaran::testing {

// A temporary folder with a store's data folder inside.
class StoreDir : public TempDir {
public:
    std::string data_dir() const { return (path() / "data").string(); }
    std::string store_file() const { return (path() / "data" / "kelvaran.sqlite").string(); }
};

// A plain connection of its own to a store file.
class RawDb {
public:
    explicit RawDb(const std::string& file) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_busy_timeout(db_, 5000);
    }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    ~RawDb() { sqlite3_close_v2(db_); }

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text + " in: " + sql);
        }
    }

    // Every row of a query, columns as text ("NULL" for null).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto& row = out.emplace_back();
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
        }
        sqlite3_finalize(stmt);
        return out;
    }

    std::string value(const std::string& sql) {
        auto result = rows(sql);
        return result.empty() || result[0].empty() ? "" : result[0][0];
    }

    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

inline int drop_all_modules(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_drop_modules(db, nullptr);
    return SQLITE_OK;
}

// Opens a store whose connection lacks FTS5, as on a SQLite built without it.
inline std::shared_ptr<History> open_without_fts5(const std::string& data_dir, History::Options options = {}) {
    using EntryPoint = void (*)();
    auto entry = reinterpret_cast<EntryPoint>(&drop_all_modules);
    sqlite3_auto_extension(entry);
    try {
        auto history = History::open(data_dir, std::move(options));
        sqlite3_cancel_auto_extension(entry);
        return history;
    } catch (...) {
        sqlite3_cancel_auto_extension(entry);
        throw;
    }
}

}  // namespace kelvaran::testing
