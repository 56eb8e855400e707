/*
 * Wraps SQLite calls so that a failed one becomes a CoreError carrying the connection's latest
 * message. A Statement is prepared on construction, bound by index from 1, stepped, and read by
 * column from 0 while step() returns true. The column readers check the storage class first, so a
 * value of another class throws instead of being converted by SQLite.
 */
#include "history/sqlite.hpp"

#include "error/core_error.hpp"

namespace kelvaran::sqlite {
namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw CoreError::io(sqlite3_errmsg(db));
}

void begin_read(sqlite3* db) {
    exec(db, "BEGIN");
    // A deferred transaction takes its snapshot at its first read.
    Statement first_read(db, "SELECT 1 FROM sqlite_master LIMIT 1");
    // The snapshot outlives this statement, since the transaction stays open until the caller ends
    // it. If the read throws, BEGIN has already taken effect, so the caller may still have a
    // transaction to close.
    first_read.step();
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // On failure SQLite leaves stmt_ null, so throwing here, where the destructor will not run,
    // leaks nothing.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) fail();
}

void Statement::fail() const { throw CoreError::io(sqlite3_errmsg(db_)); }

void Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // right after.
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) fail();
}

void Statement::bind_borrowed(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) fail();
}

void Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
}

void Statement::bind_optional(int index, const std::optional<std::string>& text) {
    if (text) {
        bind(index, std::string_view(*text));
    } else if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
        fail();
    }
}

void Statement::bind_optional(int index, const std::optional<std::int64_t>& value) {
    if (value) {
        bind(index, *value);
    } else if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
        fail();
    }
}

void Statement::bind_pointer(int index, const void* pointer, const char* type) {
    if (sqlite3_bind_pointer(stmt_, index, const_cast<void*>(pointer), type, nullptr) != SQLITE_OK) fail();
}

bool Statement::step() {
    int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    fail();
}

void Statement::fail_column_type(int column) const {
    throw CoreError::io(std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt_, column)) +
                        " at index: " + std::to_string(column) + ", name: " + sqlite3_column_name(stmt_, column));
}

std::string Statement::text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) fail_column_type(column);
    // The length is asked for after the text, when it counts the UTF-8 bytes; passing it keeps
    // text with embedded NULs whole.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const {
    // Without this check SQLite would convert: the text "12" would read as 12 and NULL as 0.
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) fail_column_type(column);
    return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
}

}  // namespace kelvaran::sqlite
