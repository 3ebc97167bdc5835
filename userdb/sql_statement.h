// SQLite helpers of the user database: statement text built with SQLite's own
// quoting, a prepared statement that finalises itself, and column readers.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "common/ustring.h"

namespace userdb {

// The text of `format` filled by sqlite3_vmprintf, so "%Q" quotes and escapes
// a text value (NULL for a null pointer) and "%q" escapes it. Returns an empty
// string when SQLite cannot allocate the result.
std::string SqlFormat(const char* format, ...);

// `value` as an SQL string literal ("%Q" rule); "''" when allocation fails.
std::string SqlQuote(std::string_view value);

// Runs every statement of `sql`. Returns SQLite's result code; on failure
// `*message` holds SQLite's message, and a transaction that the script itself
// opened is rolled back.
int SqlExec(sqlite3* db, const std::string& sql, std::string* message);

// One prepared statement, finalised when the object goes.
class SqlStatement {
 public:
  SqlStatement() = default;
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // sqlite3_prepare_v2 of `sql`; returns SQLite's result code.
  int Prepare(sqlite3* db, const std::string& sql);
  // Finalises the statement now (before its connection is closed).
  void Finalize();
  // One sqlite3_step: SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  sqlite3_stmt* get() const { return m_stmt; }

  // Column readers; NULL reads as an empty text or 0.
  ustring Text(int column) const;
  int64_t Int64(int column) const;

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace userdb
