// The Paradox virtual-table module, the PXDATE collation and the ASCII
// upper/like functions. No exception leaves a callback: SQLite is C.
#include "SqliteTables.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "DBTables.h"
#include "ParadoxFile.h"
#include "TextCompare.h"

namespace fs = std::filesystem;

namespace pdxsql {

namespace {

using pdx::iequals;

// Milliseconds in a day (24 × 60 × 60 × 1000). Date keys are built by multiplying day numbers by
// it, and timestamps are split into day and time by it.
constexpr int64_t kMsPerDay = 86400000;

// ---- dates ---------------------------------------------------------------

// Day numbers from 0001-01-01 = 1 (the table encoding's), by the civil-calendar
// arithmetic of 400-year eras.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts the year from March, so February and its leap day fall at the end of the counted year
  // and the month formula needs no leap-year case.
  y -= m <= 2;
  // Floor division, so for years before 0 the era is still the 400-year block that holds y.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0 to 365. For February 29 (m = 2) it is (153 × 11 + 2) / 5 +
  // 28 = 365.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The part before + 719163 counts days from 1970-01-01. Adding 719163 makes 0001-01-01 day 1: y
  // becomes 0, doy is 306, and 306 − 719468 + 719163 = 1.
  return era * 146097 + doe - 719468 + 719163;   // 1970-01-01 is day 719163
}

// Inverse of DaysFromCivil on the same numbering. Day 1 gives z = 306, mp = 10, so month 1, day 1
// and year 0 + 1 = 1.
void CivilFromDays(int64_t days, int64_t& y, int64_t& m, int64_t& d) {
  const int64_t z = days - 719163 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

// "yyyy-mm-dd" into out (10 bytes) for years 0 to 9999; false for others.
bool FormatDate(int64_t days, char* out) {
  int64_t y, m, d;
  CivilFromDays(days, y, m, d);
  // Only four-digit years fit the fixed 10 bytes. Callers fall back to DateText, whose printf form
  // takes any year.
  if (y < 0 || y > 9999) return false;
  const int v[3] = {int(y), int(m), int(d)};
  out[0] = char('0' + v[0] / 1000);
  out[1] = char('0' + v[0] / 100 % 10);
  out[2] = char('0' + v[0] / 10 % 10);
  out[3] = char('0' + v[0] % 10);
  out[4] = '-';
  out[5] = char('0' + v[1] / 10);
  out[6] = char('0' + v[1] % 10);
  out[7] = '-';
  out[8] = char('0' + v[2] / 10);
  out[9] = char('0' + v[2] % 10);
  return true;
}

// Reads exactly n decimal digits at s[at]. It fails if the text is too short or a byte is not a
// digit, and v may then hold a partial value.
bool Digits(std::string_view s, size_t at, size_t n, int64_t& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// "hh:mm:ss" or "hh:mm:ss.zzz" at the start of s, nothing after.
bool CanonicalTime(std::string_view s, int64_t& ms) {
  int64_t h, n, sec, z = 0;
  // Only the two fixed lengths pass, so "9:05:00" or a trailing space is left to the slow parse in
  // ParseDateTimeText.
  if (s.size() != 8 && s.size() != 12) return false;
  if (!Digits(s, 0, 2, h) || s[2] != ':' || !Digits(s, 3, 2, n) || s[5] != ':' || !Digits(s, 6, 2, sec)) return false;
  if (s.size() == 12 && (s[8] != '.' || !Digits(s, 9, 3, z))) return false;
  if (h > 23 || n > 59 || sec > 59) return false;
  // "12:34:56.789" gives ((12 × 60 + 34) × 60 + 56) × 1000 + 789 = 45296789.
  ms = ((h * 60 + n) * 60 + sec) * 1000 + z;
  return true;
}

bool CanonicalDate(std::string_view s, int64_t& days) {
  int64_t y, m, d;
  if (s.size() != 10 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, m) || s[7] != '-' || !Digits(s, 8, 2, d))
    return false;
  // Months are checked against 1 to 12. Days are checked only against 1 to 31, whatever the month.
  // Four digits allow years 0000 to 9999.
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  days = DaysFromCivil(y, m, d);
  return true;
}

void SplitDateTime(TDateTime v, int64_t& days, int64_t& ms) {
  // floor rather than truncation, so a negative value still leaves a fraction from 0 up to below 1
  // for the time of day.
  double whole = std::floor(v);
  int64_t msOfDay = std::llround((v - whole) * double(kMsPerDay));
  // Rounding a fraction just below 1 can give a full 86400000 ms. That is carried into the next
  // day, so ms stays between 0 and 86399999.
  if (msOfDay >= kMsPerDay) {
    msOfDay -= kMsPerDay;
    whole += 1;
  }
  // kDateDelta moves the TDateTime day count onto the table's day numbering.
  days = int64_t(whole) + pdx::kDateDelta;
  ms = msOfDay;
}

// ---- PXDATE --------------------------------------------------------------

// A comparable key: date-bearing values after times of day alone.
bool DateKey(std::string_view text, int64_t& key) {
  int64_t days, ms;
  bool hasDate;
  if (!ParseDateTimeText(text, days, ms, hasDate)) return false;
  // 0001-01-01 gives 86400000, above the largest time alone (86399999), so times of day sort
  // before dates from day 1 onward.
  key = hasDate ? days * kMsPerDay + ms : ms;
  return true;
}

// The last texts that needed the slow parse (literals compare with every row).
struct KeyCache {
  // The text the key was parsed from, compared whole on lookup.
  std::string text;
  // Whether the text parsed. A failed parse is cached too, so it is not retried.
  bool ok = false;
  int64_t key = 0;
};

bool CachedDateKey(std::string_view text, int64_t& key) {
  int64_t days, ms;
  // Canonical dates and times are parsed directly without touching the cache. Only other texts go
  // through DateKey and its slow parse.
  if (CanonicalDate(text, days)) {
    key = days * kMsPerDay;
    return true;
  }
  if (CanonicalTime(text, ms)) {
    key = ms;
    return true;
  }
  // Kept per thread, so connections on different threads share no entries. Two entries let a
  // literal and the current row's value both stay cached.
  thread_local KeyCache cache[2];
  thread_local int next = 0;
  for (const KeyCache& c : cache)
    if (c.text == text) {
      key = c.key;
      return c.ok;
    }
  KeyCache& c = cache[next];
  // Slots are replaced in turn, so the entry filled now is not the next one overwritten.
  next ^= 1;
  c.text.assign(text);
  c.ok = DateKey(text, c.key);
  key = c.key;
  return c.ok;
}

// The PXDATE collation. Its order must stay consistent, and no exception may reach SQLite.
int CompareDates(void*, int n1, const void* p1, int n2, const void* p2) {
  std::string_view a(static_cast<const char*>(p1), size_t(n1)), b(static_cast<const char*>(p2), size_t(n2));
  int64_t ka = 0, kb = 0;
  bool oka = false, okb = false;
  // Exceptions from parsing or from storing the cached text are swallowed, and a side left
  // unparsed counts as no date.
  try {
    oka = CachedDateKey(a, ka);
    okb = CachedDateKey(b, kb);
  } catch (...) {
  }
  if (oka && okb) return ka < kb ? -1 : ka > kb ? 1 : 0;
  if (oka != okb) return oka ? -1 : 1;   // texts that are no date sort after the dates
  // Two texts that are not dates compare bytewise, the shorter first on a common prefix: "ab"
  // sorts before "abc".
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// ---- upper and like ------------------------------------------------------

void AsciiUpperFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // The text is fetched before its length, the order SQLite asks for, since fetching the text may
  // convert the value and change its byte count.
  const unsigned char* s = sqlite3_value_text(argv[0]);
  if (!s) return;   // NULL stays NULL
  const int n = sqlite3_value_bytes(argv[0]);
  // One extra byte for the terminating NUL. The buffer comes from sqlite3_malloc because
  // sqlite3_free is handed to SQLite to release it.
  char* out = static_cast<char*>(sqlite3_malloc(n + 1));
  if (!out) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // Only a to z change. Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay intact and
  // non-ASCII letters keep their case.
  for (int i = 0; i < n; ++i) out[i] = (s[i] >= 'a' && s[i] <= 'z') ? char(s[i] - 32) : char(s[i]);
  out[n] = 0;
  sqlite3_result_text(ctx, out, n, sqlite3_free);
}

// text LIKE pattern: "%" any run of bytes, "_" one byte, escape before either
// takes it literally; every other byte matches itself only.
bool LikeMatch(const unsigned char* t, const unsigned char* tEnd, const unsigned char* p, const unsigned char* pEnd,
               int escape) {
  // starP and starT remember the pattern just after the last run of % and the text position it was
  // tried at. On a mismatch, matching restarts there with one more text byte absorbed by the %.
  const unsigned char* starP = nullptr;
  const unsigned char* starT = nullptr;
  while (t < tEnd) {
    if (p < pEnd && *p == '%') {
      while (p < pEnd && *p == '%') ++p;
      starP = p;
      starT = t;
      continue;
    }
    if (p < pEnd) {
      // escape is −1 when none was given. An escape as the pattern's last byte has nothing to
      // quote and is matched as an ordinary byte.
      bool literal = escape >= 0 && *p == escape && p + 1 < pEnd;
      const unsigned char c = literal ? p[1] : *p;
      // Matching is bytewise and case-sensitive. "_" takes one byte, so it covers only part of a
      // multi-byte UTF-8 character.
      if ((!literal && c == '_') || c == *t) {
        p += literal ? 2 : 1;
        ++t;
        continue;
      }
    }
    // Without an earlier % a mismatch is final. For text "abcb" and pattern "%b", the b first
    // matches the second byte, the text runs on, and the % retries until the last b matches.
    if (!starP) return false;
    p = starP;
    t = ++starT;
  }
  while (p < pEnd && *p == '%') ++p;
  // Once the text is used up, only trailing % may remain: "abc" matches "abc%" but not "abc_".
  return p == pEnd;
}

// For text LIKE pattern, SQLite calls like(pattern, text), so the pattern is the first argument.
void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const unsigned char* pattern = sqlite3_value_text(argv[0]);
  const int pn = sqlite3_value_bytes(argv[0]);
  const unsigned char* text = sqlite3_value_text(argv[1]);
  const int tn = sqlite3_value_bytes(argv[1]);
  // A NULL pattern or text sets no result, so the function gives NULL. A NULL escape does the same
  // below.
  if (!pattern || !text) return;
  int escape = -1;
  if (argc == 3) {
    const unsigned char* e = sqlite3_value_text(argv[2]);
    if (!e) return;
    // The escape must be exactly one byte, so a multi-byte UTF-8 character is refused with this
    // error.
    if (sqlite3_value_bytes(argv[2]) != 1) {
      sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = e[0];
  }
  sqlite3_result_int(ctx, LikeMatch(text, text + tn, pattern, pattern + pn, escape));
}

// ---- printf and format ---------------------------------------------------

// SQLite's printf answers a width or precision beyond the length limit with
// NULL, after seconds of work, and no error. Ours first bounds the length of
// what the format asks for (every width and precision, the texts, and a number
// at most 400 characters) and refuses one beyond the limit as too big; then
// SQLite's own printf, on a plain connection of this thread, formats it.
int64_t PrintfLengthBound(int argc, sqlite3_value** argv) {
  const unsigned char* format = sqlite3_value_text(argv[0]);
  if (!format) return 0;
  int next = 1;
  auto intArg = [&]() -> int64_t {
    if (next >= argc) return 0;
    const int64_t v = sqlite3_value_int64(argv[next++]);
    // Only the size matters, since a negative * width means left alignment. INT64_MIN has no
    // positive counterpart, so it maps to INT64_MAX.
    return v < 0 ? (v == INT64_MIN ? INT64_MAX : -v) : v;
  };
  int64_t bound = 0;
  for (const unsigned char* f = format; *f; ++f) {
    if (*f != '%') {
      ++bound;
      continue;
    }
    ++f;
    while (*f && std::strchr("-+ #!0,", *f)) ++f;
    int64_t width = 0, precision = 0;
    // Reads either * (taking the next argument) or decimal digits. Typed digits are capped at
    // INT64_MAX / 20, so n × 10 stays in range.
    auto number = [&](int64_t& n) {
      if (*f == '*') {
        n = intArg();
        ++f;
        return;
      }
      while (*f >= '0' && *f <= '9') n = std::min<int64_t>(n * 10 + (*f++ - '0'), INT64_MAX / 20);
    };
    number(width);
    if (*f == '.') {
      ++f;
      number(precision);
    }
    while (*f == 'l') ++f;
    // A format that ends inside a conversion stops the count there.
    if (!*f) break;
    // 400 covers any number conversion, padding aside. Text conversions get twice their argument's
    // bytes plus two, room for every quote doubled and a pair of enclosing quotes.
    int64_t own = 400;
    if (*f == '%') {
      own = 1;
    } else if (*f == 'n') {
      own = 0;
    } else if (std::strchr("sSzqQw", *f)) {
      own = next < argc ? 2 * int64_t(sqlite3_value_bytes(argv[next])) + 2 : 2;
      ++next;
    } else {
      // Other conversions still take an argument, so next stays aligned for later texts and *
      // values.
      ++next;
    }
    // Width pads up to its value, and precision adds to the conversion's own length. "%5000s" with
    // "ab" counts max(5000, 6) = 5000; "%.*f" with 1000000 counts 1000400.
    bound += std::max(width, own + precision);
    // Counting stops once past INT64_MAX / 4, far beyond any length limit, and that cap is
    // reported.
    if (bound > INT64_MAX / 4) return INT64_MAX / 4;
  }
  return bound;
}

void PrintfFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1) return;
  // A third argument of −1 reads the connection's length limit without changing it.
  if (PrintfLengthBound(argc, argv) > sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1)) {
    sqlite3_result_error_toobig(ctx);
    return;
  }
  struct Formatter {
    // A separate in-memory connection with none of the overrides registered here, so printf run on
    // it is SQLite's own.
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> statements;   // by argument count
    ~Formatter() {
      for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
      sqlite3_close(db);
    }
  };
  // One formatter per thread, made on first use and closed when the thread ends.
  thread_local Formatter formatter;
  // sqlite3_open_v2 can return a handle even when it fails. Closing it and resetting db to null
  // lets a later call try again.
  if (!formatter.db && sqlite3_open_v2(":memory:", &formatter.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(formatter.db);
    formatter.db = nullptr;
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // Each argument count gets its own statement, since the placeholders are fixed in its text. For
  // argc 3 that text is "select printf(?1, ?2, ?3)".
  if (formatter.statements.size() <= size_t(argc)) formatter.statements.resize(size_t(argc) + 1, nullptr);
  sqlite3_stmt*& stmt = formatter.statements[size_t(argc)];
  if (!stmt) {
    std::string sql = "select printf(?1";
    for (int i = 2; i <= argc; ++i) sql += ", ?" + std::to_string(i);
    sql += ")";
    if (sqlite3_prepare_v2(formatter.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_result_error(ctx, sqlite3_errmsg(formatter.db), -1);
      return;
    }
  }
  for (int i = 0; i < argc; ++i) sqlite3_bind_value(stmt, i + 1, argv[i]);
  switch (sqlite3_step(stmt)) {
    // The value is copied into the result before the reset below, which ends the column value's
    // lifetime.
    case SQLITE_ROW: sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0)); break;
    case SQLITE_NOMEM: sqlite3_result_error_nomem(ctx); break;
    case SQLITE_TOOBIG: sqlite3_result_error_toobig(ctx); break;
    default: sqlite3_result_error(ctx, sqlite3_errmsg(formatter.db), -1); break;
  }
  // Resetting and clearing bindings leave the cached statement ready for the next call, holding no
  // argument values.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

// ---- the module ----------------------------------------------------------

struct TableEntry {
  std::string hostPath;
  std::string name;   // as the statement may name it, for messages
};

struct Context {
  TSession* session = nullptr;
  std::deque<TableEntry> tables;   // entries stay where they are while more are added
};

struct PxTable {
  // base comes first because the callbacks cast the sqlite3_vtab pointer SQLite passes back into a
  // PxTable.
  sqlite3_vtab base{};
  Context* context = nullptr;
  // Points into context->tables, whose deque keeps each entry in place.
  const TableEntry* entry = nullptr;
  pdx::Header header;
  // Opened by the first Open and then shared by every cursor on this table. Cursors hold a plain
  // pointer that this keeps alive.
  std::shared_ptr<const pdx::TableFile> file;
};

struct PxCursor {
  explicit PxCursor(const pdx::TableFile& f) : file(&f), reader(f) {}
  sqlite3_vtab_cursor base{};
  const pdx::TableFile* file;
  uint32_t row = 0;
  // Record count taken when Filter starts a scan. No row at or past it is visited.
  uint32_t count = 0;
  // The row's record, read (for a protected table decrypted) when a column of
  // it is first asked for: a statement that reads no column, count(*), steps
  // through the rows without reading them.
  const uint8_t* record = nullptr;
  pdx::TableFile::Reader reader;
};

// SQLite frees zErrMsg with sqlite3_free, so the old message is released first. "%s" keeps a % in
// the message from being read as a conversion.
void SetVtabError(sqlite3_vtab* vtab, const std::string& message) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

// Each quote inside is doubled: a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

pdx::Header ReadHeader(const TableEntry& entry) {
  std::vector<uint8_t> head;
  // The header is parsed from the file's first 65536 bytes. A file that cannot be read this way is
  // reported as no such table.
  if (!winhost::ReadRegularFileHead(entry.hostPath, 65536, head)) throw EngineError(DBIERR_NOSUCHTABLE, {entry.name});
  try {
    return pdx::ParseHeader(head);
  } catch (const pdx::FormatError& e) {
    throw EngineError(DBIERR_CORRUPT, {entry.name, std::string(e.what())});
  }
}

// Serves both CREATE VIRTUAL TABLE and later connects. argv[3] is the first module argument, the
// index OpenParadoxConnection wrote into the statement.
int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  auto* context = static_cast<Context*>(aux);
  try {
    if (argc < 4) throw EDBEngineError("paradox: no table", DBIERR_NOSUCHTABLE);
    const size_t index = std::strtoul(argv[3], nullptr, 10);
    if (index >= context->tables.size()) throw EDBEngineError("paradox: no table", DBIERR_NOSUCHTABLE);
    // The unique_ptr holds the table until SQLite takes it, so every failure path below frees it.
    auto table = std::make_unique<PxTable>();
    table->context = context;
    table->entry = &context->tables[index];
    table->header = ReadHeader(*table->entry);
    // SQLite takes only the columns from this statement; the table name x is ignored.
    std::string schema = "CREATE TABLE x(";
    bool first = true;
    for (const pdx::FieldDesc& f : table->header.fields) {
      if (!first) schema += ", ";
      first = false;
      // Each field keeps its own name, quoted, with a declared type that FieldTypeOfDeclared maps
      // back to a field type.
      schema += QuoteIdentifier(f.name) + " " + ParadoxColumnType(f.type, f.size);
      // Date, time and timestamp columns compare through CompareDates, so their texts order by the
      // moment they name.
      if (f.type == pdx::kDate || f.type == pdx::kTime || f.type == pdx::kTimestamp) schema += " COLLATE PXDATE";
    }
    schema += ")";
    if (int rc = sqlite3_declare_vtab(db, schema.c_str()); rc != SQLITE_OK) {
      *err = sqlite3_mprintf("Table %s has fields SQLite cannot take: %s", table->entry->name.c_str(), sqlite3_errmsg(db));
      return rc;
    }
    *out = &table.release()->base;
    return SQLITE_OK;
  } catch (const std::exception& e) {
    *err = sqlite3_mprintf("%s", e.what());
    // Every exception ends here as SQLITE_ERROR carrying its text.
    return SQLITE_ERROR;
  }
}

int Disconnect(sqlite3_vtab* vtab) {
  // Also serves as xDestroy, so dropping the table frees only this object and leaves the .db file
  // alone.
  delete reinterpret_cast<PxTable*>(vtab);
  return SQLITE_OK;
}

int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  const auto* table = reinterpret_cast<PxTable*>(vtab);
  // Every plan is a full scan in file order.
  info->estimatedRows = std::max<sqlite3_int64>(1, table->header.numRecords);
  info->estimatedCost = double(info->estimatedRows);
  return SQLITE_OK;
}

int Open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
  auto* table = reinterpret_cast<PxTable*>(vtab);
  try {
    // The file is opened by the first cursor, not at connect, and kept for later cursors.
    if (!table->file) {
      TSession* session = table->context->session;
      const std::string& name = table->entry->name;
      // The accept callback for OpenTableFile: a key the session already holds passes without
      // asking; otherwise the session prompts, naming the table.
      auto accept = [session, &name](uint32_t key) {
        return session->HasPasswordFor(key) || session->PromptForPassword(name, key);
      };
      table->file = OpenTableFile(table->entry->hostPath, name, accept);
    }
    auto cursor = std::make_unique<PxCursor>(*table->file);
    *out = &cursor.release()->base;
    return SQLITE_OK;
  } catch (const std::exception& e) {
    SetVtabError(vtab, e.what());
    return SQLITE_ERROR;
  }
}

int Close(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<PxCursor*>(cursor);
  return SQLITE_OK;
}

// Moving drops the record pointer, so Column reads the new row when first asked.
void Seek(PxCursor* c, uint32_t row) {
  c->row = row;
  c->record = nullptr;
}

// Takes no constraints, as BestIndex hands none over. Each call rescans from row 0 with a fresh
// count.
int Filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  auto* c = reinterpret_cast<PxCursor*>(cursor);
  c->count = c->file->recordCount();
  Seek(c, 0);
  return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<PxCursor*>(cursor);
  Seek(c, c->row + 1);
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<PxCursor*>(cursor);
  return c->row >= c->count;
}

// Rowids run from 1: row 0 is rowid 1.
int Rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<PxCursor*>(cursor)->row + 1;
  return SQLITE_OK;
}

void ResultText(sqlite3_context* ctx, const std::string& text) {
  sqlite3_result_text(ctx, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

void ResultDamaged(sqlite3_context* ctx, const PxTable& table, const std::string& what) {
  const std::string message = Format("Table %s is damaged: %s", {table.entry->name, what});
  sqlite3_result_error(ctx, message.c_str(), -1);
}

int Column(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int i) {
  auto* c = reinterpret_cast<PxCursor*>(cursor);
  const auto* table = reinterpret_cast<PxTable*>(cursor->pVtab);
  // Past the end, or for an unknown column, no result is set and SQLite reads NULL.
  if (c->row >= c->count || i < 0 || size_t(i) >= table->header.fields.size()) return SQLITE_OK;   // NULL
  // The record is read once per row and reused for the row's other columns until Seek clears it.
  if (!c->record) c->record = c->reader.record(c->row);
  const pdx::FieldDesc& f = table->header.fields[size_t(i)];
  const uint8_t* p = c->record + f.offset;
  int64_t v;
  double d;
  try {
    switch (f.type) {
      case pdx::kAlpha: {
        // The text runs to the first NUL or the full width. An empty field gives NULL.
        const void* nul = std::memchr(p, 0, f.width);
        const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : f.width;
        if (n) sqlite3_result_text(ctx, reinterpret_cast<const char*>(p), int(n), SQLITE_TRANSIENT);
        break;
      }
      case pdx::kShort: case pdx::kLong: case pdx::kAutoInc:
        if (pdx::DecodeInt(p, f.width, v)) sqlite3_result_int64(ctx, v);
        break;
      case pdx::kLogical:
        // 0 is NULL and 0x81 is true; any other nonzero byte reads as false.
        if (p[0]) sqlite3_result_int(ctx, p[0] == 0x81 ? 1 : 0);
        break;
      case pdx::kNumber: case pdx::kCurrency:
        if (pdx::DecodeDouble(p, d)) sqlite3_result_double(ctx, d);
        break;
      case pdx::kBcd:
        if (pdx::DecodeBcdDouble(p, f.size, d)) sqlite3_result_double(ctx, d);
        break;
      case pdx::kDate:
        // A date is a four-byte day number. FormatDate handles years 0 to 9999 in a stack buffer;
        // DateText handles any other year.
        if (pdx::DecodeInt(p, 4, v)) {
          char text[10];
          if (FormatDate(v, text)) sqlite3_result_text(ctx, text, 10, SQLITE_TRANSIENT);
          else ResultText(ctx, DateText(v));
        }
        break;
      case pdx::kTime:
        if (pdx::DecodeInt(p, 4, v)) ResultText(ctx, TimeText(v));
        break;
      case pdx::kTimestamp:
        if (pdx::DecodeDouble(p, d)) {
          const int64_t ms = std::llround(d);
          // Floor division, so a negative timestamp falls on the previous day: −1 ms gives day −1
          // and 86399999 ms, shown as 23:59:59.999.
          const int64_t day = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
          ResultText(ctx, DateText(day) + " " + TimeText(ms - day * kMsPerDay));
        }
        break;
      case pdx::kBytes:
        if (!pdx::AllZero(p, f.width)) sqlite3_result_blob(ctx, p, f.width, SQLITE_TRANSIENT);
        break;
      default:
        if (pdx::IsBlobCode(f.type)) {
          // Fields stored as blobs are read through the cursor's reader from the field's bytes in
          // the record. An empty result gives NULL.
          auto bytes = c->reader.blob(f, c->record);
          if (bytes.empty()) break;
          if (f.type == pdx::kMemo || f.type == pdx::kFmtMemo)
            sqlite3_result_text(ctx, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), SQLITE_TRANSIENT);
          else
            sqlite3_result_blob(ctx, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        }
        break;
    }
  } catch (const std::exception& e) {
    // With the files unchanged, the exception is a fault in the table and becomes an error result.
    // Otherwise it falls to the check below.
    if (!c->file->changed()) {
      ResultDamaged(ctx, *table, e.what());
      return SQLITE_OK;
    }
  }
  // A page of the files that is gone read as zeros: the value just given (or
  // the fault found in it) is not the table's, and the statement fails as the
  // table road does.
  if (c->file->changed()) ResultDamaged(ctx, *table, "its files were cut short while it was open");
  // An error result set on the context fails the statement, while the callback itself returns
  // SQLITE_OK.
  return SQLITE_OK;
}

sqlite3_module MakeModule() {
  sqlite3_module m{};
  m.iVersion = 1;
  // Create and connect do the same thing, since the data lives in the .db file and nothing is
  // stored in SQLite. With no xUpdate the tables are read-only.
  m.xCreate = Connect;
  m.xConnect = Connect;
  m.xBestIndex = BestIndex;
  m.xDisconnect = Disconnect;
  m.xDestroy = Disconnect;
  m.xOpen = Open;
  m.xClose = Close;
  m.xFilter = Filter;
  m.xNext = Next;
  m.xEof = Eof;
  m.xColumn = Column;
  m.xRowid = Rowid;
  return m;
}

// SQLite keeps a pointer to the module while it is registered, so it must outlive every
// connection.
const sqlite3_module kModule = MakeModule();

// The names a statement may give a table: every identifier, every quoted
// text, and the parts of a dotted name.
std::vector<std::string> CandidateNames(std::string_view text) {
  std::vector<std::string> names;
  // A word may hold dots, $ and any byte from 0x80 up, so dotted and non-ASCII names stay whole.
  auto isWord = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c == '.' || c >= 0x80; };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Double quotes, single quotes, back quotes and square brackets all enclose a name. String
    // literals and keywords are kept too, and they matter only if a file of that name exists.
    if (c == '"' || c == '\'' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      std::string name;
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        if (text[j] == close) {
          // A doubled closing quote stands for one quote inside the name; brackets have no such
          // escape.
          if (close != ']' && j + 1 < text.size() && text[j + 1] == close) {
            name += close;
            ++j;
            continue;
          }
          break;
        }
        name += text[j];
      }
      // An unclosed quote takes the rest of the text as the name.
      names.push_back(name);
      i = j + 1;
    } else if (isWord(static_cast<unsigned char>(c))) {
      size_t j = i;
      while (j < text.size() && isWord(static_cast<unsigned char>(text[j]))) ++j;
      std::string word(text.substr(i, j - i));
      names.push_back(word);
      // Each dotted part is added: "main.Orders.db" yields itself, then "main", "Orders" and "db".
      // A word with no dot adds nothing more.
      for (size_t start = 0; start <= word.size();) {
        size_t dot = std::min(word.find('.', start), word.size());
        if (dot < word.size() || start > 0) names.push_back(word.substr(start, dot - start));
        start = dot + 1;
      }
      i = j;
    } else {
      ++i;
    }
  }
  return names;
}

[[noreturn]] void RaiseConnectionError(sqlite3* db, const std::string& fallback) {
  // The message is read before sqlite3_close, which frees it. Closing a null handle does nothing.
  std::string message = db ? sqlite3_errmsg(db) : fallback;
  sqlite3_close(db);
  throw EDBEngineError(message, kSqlErrorCode);
}

}  // namespace

bool ParseDateTimeText(std::string_view text, int64_t& days, int64_t& msOfDay, bool& hasDate) {
  // The canonical forms are tried first, before StrToDateTime and StrToTime, which cost more and
  // report failure by throwing.
  if (CanonicalDate(text, days)) {
    msOfDay = 0;
    hasDate = true;
    return true;
  }
  if (CanonicalTime(text, msOfDay)) {
    days = 0;
    hasDate = false;
    return true;
  }
  // "yyyy-mm-dd hh:mm:ss" with optional ".zzz": a space at position 10 and a canonical time after
  // it.
  if (text.size() > 11 && text[10] == ' ' && CanonicalDate(text.substr(0, 10), days) &&
      CanonicalTime(text.substr(11), msOfDay)) {
    hasDate = true;
    return true;
  }
  if (text.empty() || text.size() > 64) return false;
  try {
    // A / or - marks a date, parsed with its time. Anything else is read as a time alone.
    const bool dateLike = text.find_first_of("/-") != std::string_view::npos;
    if (dateLike) {
      SplitDateTime(StrToDateTime(text), days, msOfDay);
      hasDate = true;
    } else {
      int64_t ignored;
      SplitDateTime(StrToTime(text), ignored, msOfDay);
      days = 0;
      hasDate = false;
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

std::string DateText(int64_t days) {
  char buf[80];
  if (FormatDate(days, buf)) return std::string(buf, 10);
  int64_t y, m, d;
  CivilFromDays(days, y, m, d);
  // Years beyond four digits print in full, and negative ones print with a minus sign.
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

std::string TimeText(int64_t ms) {
  char buf[80];
  // Wraps into one day: −1 becomes 86399999, that is 23:59:59.999.
  if (ms < 0 || ms >= kMsPerDay) ms = ((ms % kMsPerDay) + kMsPerDay) % kMsPerDay;
  const long long h = ms / 3600000, n = ms / 60000 % 60, s = ms / 1000 % 60, z = ms % 1000;
  // Milliseconds appear only when nonzero: 45296000 is "12:34:56" and 45296789 is "12:34:56.789".
  if (z) std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", h, n, s, z);
  else std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, n, s);
  return buf;
}

std::string DateTimeText(TDateTime value, TFieldType type) {
  int64_t days, ms;
  SplitDateTime(value, days, ms);
  if (type == ftDate) return DateText(days);
  if (type == ftTime) return TimeText(ms);
  return DateText(days) + " " + TimeText(ms);
}

bool IsKeyword(std::string_view word) {
  return !word.empty() && word.size() < 64 && sqlite3_keyword_check(word.data(), int(word.size())) != 0;
}

std::string ParadoxColumnType(uint8_t typeCode, int size) {
  switch (typeCode) {
    case pdx::kAlpha: return "VARCHAR(" + std::to_string(size) + ")";
    case pdx::kDate: return "DATE_TEXT";
    case pdx::kTime: return "TIME_TEXT";
    case pdx::kTimestamp: return "TIMESTAMP_TEXT";
    case pdx::kShort: return "SMALLINT";
    case pdx::kLong: return "INTEGER";
    case pdx::kAutoInc: return "AUTOINC_INTEGER";
    case pdx::kLogical: return "LOGICAL_INTEGER";
    case pdx::kNumber: return "DOUBLE";
    case pdx::kCurrency: return "MONEY_REAL";
    case pdx::kBcd: return "BCD_REAL(" + std::to_string(size) + ")";
    case pdx::kMemo: return "MEMO_TEXT";
    case pdx::kFmtMemo: return "FMTMEMO_TEXT";
    case pdx::kGraphic: return "GRAPHIC_BLOB";
    case pdx::kOle: return "OLE_BLOB";
    case pdx::kBytes: return "BYTES_BLOB(" + std::to_string(size) + ")";
    default: return "BLOB";
  }
}

bool FieldTypeOfDeclared(std::string_view declared, TFieldType& type, uint8_t& typeCode, int& size) {
  std::string_view head = declared.substr(0, declared.find('('));
  size = 0;
  if (head.size() < declared.size()) {
    // The size is the digits right after "(", up to the first non-digit and capped at 100000:
    // "VARCHAR(12,3)" gives 12.
    for (size_t i = head.size() + 1; i < declared.size() && std::isdigit(static_cast<unsigned char>(declared[i])); ++i)
      size = std::min(size * 10 + (declared[i] - '0'), 100000);
  }
  struct Entry {
    const char* name;
    TFieldType type;
    uint8_t code;
  };
  static const Entry kTypes[] = {
      {"VARCHAR", ftString, pdx::kAlpha},        {"DATE_TEXT", ftDate, pdx::kDate},
      {"TIME_TEXT", ftTime, pdx::kTime},         {"TIMESTAMP_TEXT", ftDateTime, pdx::kTimestamp},
      {"SMALLINT", ftSmallint, pdx::kShort},     {"INTEGER", ftInteger, pdx::kLong},
      {"AUTOINC_INTEGER", ftAutoInc, pdx::kAutoInc}, {"LOGICAL_INTEGER", ftBoolean, pdx::kLogical},
      {"DOUBLE", ftFloat, pdx::kNumber},         {"MONEY_REAL", ftCurrency, pdx::kCurrency},
      {"BCD_REAL", ftBCD, pdx::kNumber},         {"MEMO_TEXT", ftMemo, pdx::kMemo},
      {"FMTMEMO_TEXT", ftFmtMemo, pdx::kFmtMemo}, {"GRAPHIC_BLOB", ftGraphic, pdx::kGraphic},
      {"OLE_BLOB", ftParadoxOle, pdx::kOle},     {"BYTES_BLOB", ftBytes, pdx::kBytes},
      {"BLOB", ftBlob, pdx::kBinary},
  };
  for (const Entry& e : kTypes)
    if (iequals(head, e.name)) {
      type = e.type;
      typeCode = e.code;
      // VARCHAR and BYTES_BLOB sizes fall between 1 and 255: "varchar" with no size gives 1, and
      // VARCHAR(300) gives 255.
      if (type == ftString) size = std::clamp(size, 1, 255);
      if (type == ftBytes) size = std::clamp(size, 1, 255);
      return true;
    }
  return false;
}

void RegisterParadoxFunctions(sqlite3* db) {
  // The COLLATE PXDATE columns declared in Connect need this collation on the same connection.
  sqlite3_create_collation(db, "PXDATE", SQLITE_UTF8, nullptr, CompareDates);
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  // These replace SQLite's built-in upper and like on this connection only.
  sqlite3_create_function(db, "upper", 1, flags, nullptr, AsciiUpperFunction, nullptr, nullptr);
  sqlite3_create_function(db, "like", 2, flags, nullptr, LikeFunction, nullptr, nullptr);
  sqlite3_create_function(db, "like", 3, flags, nullptr, LikeFunction, nullptr, nullptr);
  // −1 accepts any argument count. format is registered as printf's other name.
  for (const char* name : {"printf", "format"})
    sqlite3_create_function(db, name, -1, flags, nullptr, PrintfFunction, nullptr, nullptr);
}

sqlite3* OpenParadoxConnection(const std::string& hostFolder, std::string_view statement, TSession& session) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    RaiseConnectionError(db, "SQLite cannot start");
  RegisterParadoxFunctions(db);
  auto context = std::make_unique<Context>();
  context->session = &session;
  Context* ctx = context.get();
  // From here SQLite owns the Context and deletes it through the lambda; ctx stays usable while
  // the connection lives.
  if (sqlite3_create_module_v2(db, "paradox", &kModule, context.release(),
                               [](void* p) { delete static_cast<Context*>(p); }) != SQLITE_OK)
    RaiseConnectionError(db, "");

  // Only the tables the statement may name are made known: their headers are read now.
  const std::vector<std::string> candidates = CandidateNames(statement);
  std::vector<std::string> made;
  std::error_code ec;
  std::vector<fs::path> files;
  // A folder that cannot be read, or an error while listing, ends the scan early.
  for (fs::directory_iterator it(hostFolder, ec), end; !ec && it != end; it.increment(ec))
    if (iequals(it->path().extension().string(), ".db")) files.push_back(it->path());
  // Sorting makes the file that claims a name first the same on every run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string full = file.filename().string();
    const std::string stem = file.stem().string();
    // A table may be named by its stem or by its whole file name: Orders.db becomes Orders,
    // Orders.db or both, as the statement names it.
    for (const std::string& name : {stem, full}) {
      const bool named = std::any_of(candidates.begin(), candidates.end(),
                                     [&](const std::string& c) { return iequals(c, name); });
      // Names are compared case-insensitively, and a name another file already took is skipped.
      const bool taken = std::any_of(made.begin(), made.end(), [&](const std::string& m) { return iequals(m, name); });
      if (!named || taken) continue;
      // The entry is added before the CREATE, because Connect, run inside sqlite3_exec, finds it
      // by the index in the module arguments.
      ctx->tables.push_back({file.string(), name});
      const std::string sql = "CREATE VIRTUAL TABLE " + QuoteIdentifier(name) + " USING paradox(" +
                              std::to_string(ctx->tables.size() - 1) + ")";
      // Any failure, including a header Connect cannot read, closes the connection and throws its
      // message.
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) RaiseConnectionError(db, "");
      made.push_back(name);
    }
  }
  return db;
}

}  // namespace pdxsql
