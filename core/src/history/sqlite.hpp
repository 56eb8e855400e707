// Thin owners over the SQLite C interface. Failures throw CoreError::Io with
// SQLite's own message; the store's callers decide which failures to drop.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaran::sqlite {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Runs a batch of statements that return no rows.
void exec(sqlite3* db, const char* sql);
// Opens a read transaction on the store as it is now: later reads see this snapshot,
// whatever other connections commit, until the transaction ends.
void begin_read(sqlite3* db);

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    void bind(int index, std::string_view text);
    // Without a copy: `text` must outlive the run.
    void bind_borrowed(int index, std::string_view text);
    void bind(int index, std::int64_t value);
    void bind_optional(int index, const std::optional<std::string>& text);
    void bind_optional(int index, const std::optional<std::int64_t>& value);
    // Hands `pointer` to SQL functions that ask for it by `type`; it must outlive the run.
    void bind_pointer(int index, const void* pointer, const char* type);

    // True while a row is ready; false when done.
    bool step();
    // Steps a statement that returns no rows.
    void run() { step(); }
    // Makes the statement ready to run again with new bindings.
    void reset() { sqlite3_reset(stmt_); }

    // Column readers that accept only their own storage class (NULL for the optional ones).
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::int64_t integer(int column) const;
    std::optional<std::int64_t> optional_integer(int column) const;

private:
    [[noreturn]] void fail() const;
    [[noreturn]] void fail_column_type(int column) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace kelvaran::sqlite
