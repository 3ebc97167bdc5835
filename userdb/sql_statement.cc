#include "userdb/sql_statement.h"

#include <cstdarg>

namespace userdb {

SqlText SqlFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = sqlite3_vmprintf(format, args);
  va_end(args);
  if (text == nullptr) return std::nullopt;
  std::string result(text);
  sqlite3_free(text);
  return result;
}

std::string SqlQuote(std::string_view value) {
  // The "%Q" rule by hand, so that quoting cannot fail: quotes around the
  // value, each quote inside doubled. A value with an embedded NUL ends
  // there, as it would through "%Q".
  const std::string_view text = value.substr(0, value.find('\0'));
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

int SqlExec(sqlite3* db, const SqlText& sql, std::string* message) {
  if (!sql) {
    if (message != nullptr) *message = sqlite3_errstr(SQLITE_NOMEM);
    return SQLITE_NOMEM;
  }
  const bool was_outside_transaction = sqlite3_get_autocommit(db) != 0;
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql->c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    if (message != nullptr) *message = error != nullptr ? error : sqlite3_errmsg(db);
    // A script that opened its own transaction and failed inside it must not
    // leave that transaction open on the shared connection.
    if (was_outside_transaction && sqlite3_get_autocommit(db) == 0) {
      sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_free(error);
  return rc;
}

SqlStatement::~SqlStatement() { sqlite3_finalize(m_stmt); }

int SqlStatement::Prepare(sqlite3* db, const SqlText& sql) {
  Finalize();
  if (!sql) return SQLITE_NOMEM;
  return sqlite3_prepare_v2(db, sql->c_str(), -1, &m_stmt, nullptr);
}

void SqlStatement::Finalize() {
  sqlite3_finalize(m_stmt);
  m_stmt = nullptr;
}

int SqlStatement::Step() { return sqlite3_step(m_stmt); }

ustring SqlStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(m_stmt, column);
  if (text == nullptr) return ustring();
  return ustring(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

int64_t SqlStatement::Int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

}  // namespace userdb
