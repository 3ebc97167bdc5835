// SQLite helpers of the user database: statement text built with SQLite's own
// quoting, a prepared statement that finalises itself, and column readers.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/ustring.h"

namespace userdb {

// Statement text, or none when it could not be built. Running or preparing
// none fails (SQLITE_NOMEM): a statement that could not be formatted never
// turns into an empty script that "succeeds".
using SqlText = std::optional<std::string>;

// The text of `format` filled by sqlite3_vmprintf, so "%Q" quotes and escapes
// a text value (NULL for a null pointer) and "%q" escapes it. None when
// SQLite cannot allocate the result.
[[nodiscard]] SqlText SqlFormat(const char* format, ...);

// `value` as an SQL string literal ("%Q" rule for a non-null value).
std::string SqlQuote(std::string_view value);

// Runs every statement of `sql`. Returns SQLite's result code (SQLITE_NOMEM
// for no text); on failure `*message` holds SQLite's message, and a
// transaction that the script itself opened is rolled back.
int SqlExec(sqlite3* db, const SqlText& sql, std::string* message);

// One prepared statement, finalised when the object goes.
class SqlStatement {
 public:
  SqlStatement() = default;
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // sqlite3_prepare_v2 of `sql`; returns SQLite's result code.
  int Prepare(sqlite3* db, const SqlText& sql);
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
