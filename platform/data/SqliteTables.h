// The Paradox tables of one folder as read-only SQLite virtual tables, and the
// functions a query's statement sees there.
//
// A connection opened by OpenParadoxConnection knows:
//   - every table of the folder that the statement names, under its name with
//     and without ".db" (SQLite's names ignore ASCII case), its rows streamed
//     from the table file through our own reader, never copied into a database;
//     a protected table opens with one of the session's passwords (or the prompt);
//   - the collation PXDATE that the date, time and timestamp columns carry:
//     their values are texts "yyyy-mm-dd", "hh:mm:ss[.zzz]" and
//     "yyyy-mm-dd hh:mm:ss[.zzz]", and they compare as dates and times with each
//     other and with literals in the data layer's formats ('1/5/1997', '9:5:0',
//     '1/5/1997 9:5:0'), so that C.D >= '1/5/1997' is a date comparison;
//   - upper() folding ASCII letters only and like comparing bytes exactly
//     ("%" any run, "_" one byte), whatever the locale;
//   - printf() and format() that refuse as too big what would be longer than
//     the connection's length limit (SQLite's own give NULL then).
//
// Column types: strings are TEXT, integers and logical (0/1) INTEGER, numbers,
// currency and BCD REAL, memos TEXT, other blobs and bytes BLOB. The declared
// type of each column names the Paradox type (see ParadoxColumnType), so a
// query's result column that is a plain table column keeps its field type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DB.h"

struct sqlite3;
class TSession;

namespace pdxsql {

// The engine's error code for a statement SQLite refuses or fails to run.
constexpr int kSqlErrorCode = 0x2E00;

// Opens an in-memory connection over the tables of hostFolder that the
// statement text names. Raises EDBEngineError (a table that cannot be read, or
// SQLite failing to start). The caller closes it with sqlite3_close.
sqlite3* OpenParadoxConnection(const std::string& hostFolder, std::string_view statement, TSession& session);

// Registers PXDATE, upper, like and printf (format) on a connection (OpenParadoxConnection does;
// a native table that should compare the same way needs them too).
void RegisterParadoxFunctions(sqlite3* db);

// The declared column type of a Paradox field ("VARCHAR(24)", "DATE_TEXT", ...).
std::string ParadoxColumnType(uint8_t typeCode, int size);

// What a declared type says of a result column: its field type, the Paradox
// type code its values are kept in, and the size (characters of a string,
// bytes of ftBytes). False for a type this module did not declare.
bool FieldTypeOfDeclared(std::string_view declared, TFieldType& type, uint8_t& typeCode, int& size);

// Reads a date, time or timestamp text as PXDATE does: the canonical forms
// above, else the data layer's StrToDateTime and StrToTime. Days count from
// 0001-01-01 = 1 (0 for a time alone); hasDate is false for a time alone.
bool ParseDateTimeText(std::string_view text, int64_t& days, int64_t& msOfDay, bool& hasDate);

// The canonical texts.
std::string DateText(int64_t days);
std::string TimeText(int64_t msOfDay);
// A date, time or timestamp value as the canonical text of its type.
std::string DateTimeText(TDateTime value, TFieldType type);

// Whether SQLite reserves the word (any case): such a name must be quoted.
bool IsKeyword(std::string_view word);

}  // namespace pdxsql
