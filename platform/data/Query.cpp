// Query datasets over SQLite: the statement's rows, encoded as table records so
// that fields, expression filters and record filters read them as they read a
// table's, streamed through a bounded window.
#include "Query.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "DBTables.h"
#include "ParadoxFile.h"
#include "RecordEncode.h"
#include "SqliteTables.h"
#include "TextCompare.h"

namespace {

using pdx::iequals;

// Milliseconds in a day, used to join a date's day count and a time's milliseconds into one
// date-time value.
constexpr int64_t kMsPerDay = 86400000;

// Blob values follow the fixed part of a row; their slot holds where and how long.
struct BlobSlot {
  // Position of the value's first byte, counted from the start of the encoded row, not from the
  // slot.
  uint32_t offset;
  // Byte count of the value; 0 for an empty or NULL value.
  uint32_t length;
};

}  // namespace

// ---- TSQLStrings ---------------------------------------------------------

const std::string& TSQLStrings::operator[](int index) const {
  // Every indexed access funnels through this check, so Set and Delete reuse it instead of
  // repeating the bounds test.
  if (index < 0 || index >= Count()) throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
  return lines_[size_t(index)];
}

// Validates the index first through operator[], so a bad index raises before anything changes and
// OnChange never fires for it.
void TSQLStrings::Set(int index, std::string line) {
  (void)(*this)[index];
  lines_[size_t(index)] = std::move(line);
  Changed();
}

// Unlike Set, index == Count() is accepted here, which is how Add appends.
void TSQLStrings::Insert(int index, std::string line) {
  if (index < 0 || index > Count()) throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
  lines_.insert(lines_.begin() + index, std::move(line));
  Changed();
}

void TSQLStrings::Delete(int index) {
  (void)(*this)[index];
  lines_.erase(lines_.begin() + index);
  Changed();
}

// Fires OnChange even when the list was already empty, so an open query still closes.
void TSQLStrings::Clear() {
  lines_.clear();
  Changed();
}

// Replaces all lines with a single change notification, rather than one per line as repeated Add
// calls would give.
void TSQLStrings::Assign(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  Changed();
}

// No trailing line feed: {"select 1", "from t"} gives "select 1\nfrom t".
std::string TSQLStrings::Text() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) text += '\n';
    text += lines_[i];
  }
  return text;
}

// ---- parameters ----------------------------------------------------------

namespace {

// Bytes that may continue a parameter name; any byte of 0x80 or above counts, so multi-byte UTF-8
// letters stay inside a name.
bool IsNameByte(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

}  // namespace

// Walks the text once, skipping quoted texts, quoted names and comments, so a ":X" inside them is
// not a parameter.
std::vector<std::string> ParameterNames(std::string_view text) {
  std::vector<std::string> names;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {   // a quoted text or name, quotes doubled inside
      // A bracketed name closes on ']' with no doubling rule; the other quotes treat a doubled
      // quote as an escaped one.
      const char close = c == '[' ? ']' : c;
      for (++i; i < n; ++i)
        if (text[i] == close) {
          // A doubled closing quote, as in 'it''s', is stepped over and the scan stays inside the
          // quote.
          if (close != ']' && i + 1 < n && text[i + 1] == close) ++i;
          else break;
        }
      // Steps past the closing quote; an unclosed quote runs to the end of the text.
      ++i;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      // A line comment ends at the line feed; i stops on it, and the next pass steps over it as an
      // ordinary byte.
      i = std::min(text.find('\n', i), n);
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      // An unclosed block comment swallows the rest of the text.
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == ':' && i + 1 < n && IsNameByte(static_cast<unsigned char>(text[i + 1]))) {
      size_t j = i + 1;
      while (j < n && IsNameByte(static_cast<unsigned char>(text[j]))) ++j;
      std::string name(text.substr(i + 1, j - i - 1));
      // Duplicates are dropped ignoring ASCII case, so ":cat ... :CAT" yields the single name
      // "cat", spelled as it first appears.
      if (std::none_of(names.begin(), names.end(), [&](const std::string& m) { return iequals(m, name); }))
        names.push_back(std::move(name));
      i = j;
    } else {
      ++i;
    }
  }
  return names;
}

// The non-const overload reuses the const one's bounds check and casts the constness back off.
TQueryParam& TParams::Items(int index) {
  return const_cast<TQueryParam&>(static_cast<const TParams&>(*this).Items(index));
}

const TQueryParam& TParams::Items(int index) const {
  if (index < 0 || index >= Count()) throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
  return *items_[size_t(index)];
}

// Linear search, ignoring ASCII case; returns nullptr rather than raising, which BindParams relies
// on for unlisted names.
TQueryParam* TParams::FindParam(std::string_view name) const {
  for (const auto& p : items_)
    if (iequals(p->Name(), name)) return p.get();
  return nullptr;
}

TQueryParam& TParams::ParamByName(std::string_view name) const {
  TQueryParam* p = FindParam(name);
  if (!p) throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
  return *p;
}

// Builds a fresh list, then copies the TParam part (value and type) from any old entry of the same
// name, so a parameter keeps its value across edits that keep its name.
void TParams::ParseSQL(std::string_view text) {
  std::vector<std::unique_ptr<TQueryParam>> items;
  for (std::string& name : ParameterNames(text)) {
    auto same = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p && iequals(p->Name(), name); });
    auto param = std::make_unique<TQueryParam>(std::move(name));
    if (same != items_.end()) static_cast<TParam&>(*param) = static_cast<const TParam&>(**same);
    items.push_back(std::move(param));
  }
  // The old entries are released only here, after every value has been copied from them.
  items_ = std::move(items);
}

// ---- TQuery --------------------------------------------------------------

TQuery::TQuery() : session_(&Session()) {
  // Any edit of the statement closes the query and reparses the parameters, so the parameter list
  // always matches the text.
  sql_.OnChange = [this] {
    Close();
    params_.ParseSQL(sql_.Text());
  };
}

TQuery::~TQuery() {
  // Cleared first, so nothing done to the lines after this point can call back into a query that
  // is being torn down.
  sql_.OnChange = nullptr;
  Close();
}

bool TQuery::InheritsFrom(std::string_view className) const {
  return iequals(className, "TQuery") || TDataSet::InheritsFrom(className);
}

// Each class answers for its own name and defers to its base, so a TwwQuery also reports that it
// is a TQuery and a TDataSet.
bool TwwQuery::InheritsFrom(std::string_view className) const {
  return iequals(className, "TwwQuery") || TQuery::InheritsFrom(className);
}

void TQuery::SetDatabaseName(const std::string& name) {
  // Closing first keeps an open query from reading a folder other than the one its name now refers
  // to.
  Close();
  databaseName_ = name;
}

namespace {

std::string DurationText(std::chrono::milliseconds d) {
  const int64_t ms = d.count();
  // Whole seconds print as seconds, anything else as milliseconds: 60000 gives "60 s", 1500 gives
  // "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string MegabytesText(int64_t bytes) {
  // Whole mebibytes print as MB, anything else as bytes: 512 << 20 gives "512 MB".
  if (bytes % (int64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// Always raises; it maps SQLite's last error code on db_ to a message, checking the run's bounds
// before the generic text.
void TQuery::RaiseEngineError() const {
  // A bound that stopped the run says so in its own words.
  const int code = sqlite3_errcode(db_);
  // An interrupt is told apart by stop_, which Progress set when it asked SQLite to stop.
  if (code == SQLITE_INTERRUPT && stop_ == TStop::Cancelled)
    throw EDBEngineError("The query was cancelled", pdxsql::kSqlErrorCode);
  if (code == SQLITE_INTERRUPT && stop_ == TStop::OutOfTime)
    throw EDBEngineError("The query was stopped: it ran longer than its time budget of " + DurationText(timeBudget_),
                         pdxsql::kSqlErrorCode);
  if (code == SQLITE_TOOBIG)
    throw EDBEngineError("The query was stopped: a value grew longer than the limit of " +
                             MegabytesText(maxValueBytes_),
                         pdxsql::kSqlErrorCode);
  if (code == SQLITE_NOMEM)
    throw EDBEngineError("The query was stopped: it needs more memory than the limit of " + MegabytesText(HeapLimit()),
                         pdxsql::kSqlErrorCode);
  // Any other error gets SQLite's own message, plus a place when SQLite names an offset inside the
  // prepared text.
  std::string message = sqlite3_errmsg(db_);
  const int offset = sqlite3_error_offset(db_);
  if (offset >= 0 && size_t(offset) <= statement_.size()) {
    int line = 1, position = 1;
    for (int i = 0; i < offset; ++i) {
      if (statement_[size_t(i)] == '\n') {
        ++line;
        position = 1;
      } else {
        ++position;
      }
    }
    message += " (line " + std::to_string(line) + ", position " + std::to_string(position) + ")";
  }
  throw EDBEngineError(message, pdxsql::kSqlErrorCode);
}

namespace {

// The functions a read-only query may call: SQLite's scalar, text, date and
// time, aggregate, window, math and JSON functions, and our upper and like.
// Those that reach into the library or the process (fts3_tokenizer, whose
// two-argument form replaces a pointer; load_extension; the sqlite_ and
// change-counting ones) are not among them.
constexpr std::string_view kQueryFunctions[] = {
    "abs", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "avg", "ceil", "ceiling", "char",
    "coalesce", "concat", "concat_ws", "cos", "cosh", "count", "cume_dist", "date", "datetime", "degrees",
    "dense_rank", "exp", "first_value", "floor", "format", "glob", "group_concat", "hex", "ifnull", "iif",
    "instr", "json", "json_array", "json_array_length", "json_extract", "json_group_array",
    "json_group_object", "json_insert", "json_object", "json_patch", "json_quote", "json_remove",
    "json_replace", "json_set", "json_type", "json_valid", "julianday", "lag", "last_value", "lead", "length",
    "like", "likelihood", "likely", "ln", "log", "log10", "log2", "lower", "ltrim", "max", "min", "mod",
    "nth_value", "ntile", "nullif", "octet_length", "percent_rank", "pi", "pow", "power", "printf", "quote",
    "radians", "random", "randomblob", "rank", "replace", "round", "row_number", "rtrim", "sign", "sin",
    "sinh", "soundex", "sqrt", "strftime", "string_agg", "substr", "substring", "sum", "tan", "tanh", "time",
    "timediff", "total", "trim", "trunc", "typeof", "unhex", "unicode", "unixepoch", "unlikely", "upper",
    "zeroblob"};

// A null name is refused, and names are compared ignoring ASCII case, as SQLite matches function
// names.
bool IsQueryFunction(const char* name) {
  if (!name) return false;
  return std::any_of(std::begin(kQueryFunctions), std::end(kQueryFunctions),
                     [&](std::string_view f) { return iequals(f, name); });
}

// Only reading: no writes, no attached files, no pragmas, no transactions, and
// only the functions above.
int ReadOnlyAuthorizer(void*, int action, const char*, const char* function, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      // Function calls are allowed only for names in kQueryFunctions.
      return IsQueryFunction(function) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// How often (in virtual-machine steps) a running statement looks at its bounds.
constexpr int kProgressSteps = 1000;

}  // namespace

// Makes sure the default is set before reading; a negative argument reads the current limit
// without changing it.
int64_t TQuery::HeapLimit() {
  SetHeapLimitOnce();
  return sqlite3_hard_heap_limit64(-1);
}

// Applies the default first, so a later first-time default can never overwrite the value set here.
void TQuery::SetHeapLimit(int64_t bytes) {
  SetHeapLimitOnce();
  sqlite3_hard_heap_limit64(bytes);
}

// The static initialiser runs once per process, so the default limit is set only on the first call
// and never again.
void TQuery::SetHeapLimitOnce() {
  static const bool set = [] {
    sqlite3_hard_heap_limit64(kDefaultHeapLimit);
    return true;
  }();
  (void)set;
}

// Brackets each call that may run the statement; the depth count lets Fetch nested inside CountAll
// or MoveTo share one deadline.
class TQuery::RunScope {
public:
  explicit RunScope(const TQuery& query) : query_(query) {
    // Only the outermost scope resets the stop reason and the cancel request and starts the time
    // budget.
    if (query_.runDepth_++ > 0) return;
    query_.stop_ = TStop::None;
    query_.cancel_.store(false);
    // A zero or negative budget leaves the deadline at the latest time point, so it is never
    // reached.
    query_.deadline_ = query_.timeBudget_.count() > 0 ? std::chrono::steady_clock::now() + query_.timeBudget_
                                                      : std::chrono::steady_clock::time_point::max();
    query_.running_.store(true);
  }
  ~RunScope() {
    // Running stays true until the outermost scope ends.
    if (--query_.runDepth_ == 0) query_.running_.store(false);
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

private:
  const TQuery& query_;
};

// Called by SQLite every kProgressSteps steps; a nonzero return interrupts the statement with
// SQLITE_INTERRUPT.
int TQuery::Progress(void* self) {
  const auto& query = *static_cast<const TQuery*>(self);
  // A cancel request wins over the deadline; once set, stop_ stays set until the next outermost
  // RunScope, so each later check also returns nonzero.
  if (query.cancel_.load()) query.stop_ = TStop::Cancelled;
  else if (std::chrono::steady_clock::now() >= query.deadline_) query.stop_ = TStop::OutOfTime;
  return query.stop_ != TStop::None;
}

void TQuery::BindParams() {
  // SQLite numbers parameters from 1; a name used twice in the text has one index, so it is bound
  // once.
  for (int i = 1, n = sqlite3_bind_parameter_count(stmt_); i <= n; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt_, i);
    // SQLite's names keep their prefix; only ':' names are looked up in Params, and others (such
    // as '?') bind NULL.
    const TQueryParam* param = name && name[0] == ':' ? params_.FindParam(name + 1) : nullptr;
    int rc = SQLITE_OK;
    if (!param || param->IsNull()) {
      rc = sqlite3_bind_null(stmt_, i);
    } else {
      switch (param->DataType()) {
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftBoolean:
          // Integers and booleans go as 64-bit integers, so a boolean binds as 0 or 1.
          rc = sqlite3_bind_int64(stmt_, i, param->AsInteger());
          break;
        case ftFloat: case ftCurrency:
          rc = sqlite3_bind_double(stmt_, i, param->AsFloat());
          break;
        case ftDate: case ftTime: case ftDateTime: {
          // As the tables' date and time columns hold them.
          const std::string text = pdxsql::DateTimeText(param->AsDateTime(), param->DataType());
          // SQLITE_TRANSIENT makes SQLite copy the text, which is required because the local
          // string dies at the end of this case.
          rc = sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
          break;
        }
        case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle:
        case ftTypedBinary: {
          const std::string_view bytes = param->AsStringView();
          // The blob kinds bind raw bytes, not text, so comparisons against blob columns match.
          rc = sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
          break;
        }
        // Every other type binds as UTF-8 text.
        default: {
          const std::string_view text = param->AsStringView();
          rc = sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        }
      }
    }
    // A bind failure raises through the same path as any other engine error.
    if (rc != SQLITE_OK) RaiseEngineError();
  }
}

// Opens a connection of its own, so describing a statement never touches the query's open
// statement or window.
std::vector<TFieldDef> TQuery::DescribeColumns(const std::string& statement) const {
  // Its destructor finalizes the statement before closing the connection, on every return and
  // every throw below.
  struct Connection {
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
    ~Connection() {
      sqlite3_finalize(stmt);
      sqlite3_close(db);
    }
  } c{pdxsql::OpenParadoxConnection(session_->DatabaseFolder(databaseName_), statement, *session_)};
  // Same guards as InternalOpen: no attached files and the read-only authorizer, so a statement
  // that would be refused there fails here too.
  sqlite3_limit(c.db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(c.db, ReadOnlyAuthorizer, nullptr);
  if (sqlite3_prepare_v2(c.db, statement.c_str(), int(statement.size()), &c.stmt, nullptr) != SQLITE_OK)
    throw EDBEngineError(sqlite3_errmsg(c.db), pdxsql::kSqlErrorCode);
  // An empty or comment-only statement prepares to a null handle without an error.
  if (!c.stmt) throw EDBEngineError("The query has no statement", pdxsql::kSqlErrorCode);
  std::vector<TFieldDef> columns;
  for (int i = 0; i < sqlite3_column_count(c.stmt); ++i) {
    TFieldDef def;
    def.Name = sqlite3_column_name(c.stmt, i) ? sqlite3_column_name(c.stmt, i) : "";
    const char* declared = sqlite3_column_decltype(c.stmt, i);
    uint8_t code;
    // Columns with no declared type, or a declared type not recognised, come back as ftUnknown.
    if (!declared || !pdxsql::FieldTypeOfDeclared(declared, def.DataType, code, def.Size)) def.DataType = ftUnknown;
    def.FieldNo = i + 1;
    columns.push_back(std::move(def));
  }
  return columns;
}

// Prepares the statement, binds the parameters, steps to the first row, and builds the column
// layout and fields from it.
void TQuery::InternalOpen(OpenResult& result) {
  const std::string folder = session_->DatabaseFolder(databaseName_);
  statement_ = sql_.Text();
  if (const size_t nul = statement_.find('\0'); nul != std::string::npos) {
    const size_t lineStart = statement_.rfind('\n', nul);
    const size_t line = size_t(std::count(statement_.begin(), statement_.begin() + long(nul), '\n')) + 1;
    const size_t position = nul - (lineStart == std::string::npos ? 0 : lineStart + 1) + 1;
    throw EDBEngineError("The query's statement holds a NUL character (line " + std::to_string(line) +
                             ", position " + std::to_string(position) + ")",
                         pdxsql::kSqlErrorCode);
  }
  // Applies the default heap limit before the first connection of the process allocates.
  SetHeapLimitOnce();
  db_ = pdxsql::OpenParadoxConnection(folder, statement_, *session_);
  try {
    // The budget covers the prepare, the binding and the first step.
    RunScope run(*this);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    // A zero or negative MaxValueBytes becomes 1.
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, std::max(1, maxValueBytes_));
    // Sorts and temporary results stay in memory, within the heap limit.
    sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    // Installed before prepare, since SQLite consults the authorizer while preparing.
    sqlite3_set_authorizer(db_, ReadOnlyAuthorizer, nullptr);
    sqlite3_progress_handler(db_, kProgressSteps, &TQuery::Progress, this);
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, statement_.c_str(), int(statement_.size()), &stmt_, &tail) != SQLITE_OK)
      RaiseEngineError();
    if (!stmt_) throw EDBEngineError("The query has no statement", pdxsql::kSqlErrorCode);
    // Anything after the first statement is prepared on its own; whitespace or comments give no
    // statement, but another statement or a syntax error rejects the query.
    if (tail && *tail) {
      sqlite3_stmt* more = nullptr;
      const int rc = sqlite3_prepare_v2(db_, tail, -1, &more, nullptr);
      sqlite3_finalize(more);
      if (rc != SQLITE_OK || more) throw EDBEngineError("The query may hold one statement only", pdxsql::kSqlErrorCode);
    }
    const int columns = sqlite3_column_count(stmt_);
    // A statement with no columns, or one SQLite does not mark read-only, is refused.
    if (columns == 0 || !sqlite3_stmt_readonly(stmt_))
      throw EDBEngineError("The query's statement returns no rows", pdxsql::kSqlErrorCode);
    BindParams();

    // The first row tells the types of computed columns.
    runs_ = 1;
    rawRows_ = accepted_ = 0;
    total_ = -1;
    done_ = false;
    pendingFirst_ = false;
    const int rc = sqlite3_step(stmt_);
    // The first row stays in the statement as pendingFirst_, for StepOne to take without stepping
    // again.
    if (rc == SQLITE_ROW) pendingFirst_ = true;
    else if (rc == SQLITE_DONE) done_ = true;
    else RaiseEngineError();

    columns_.clear();
    size_t offset = 0;
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i) {
      const char* declared = sqlite3_column_decltype(stmt_, i);
      TFieldType type = ftString;
      uint8_t code = pdx::kAlpha;
      int size = 255;
      // With no usable declared type, the first row's storage class decides; with no rows, or a
      // NULL there, the column becomes 255-byte text.
      if (!declared || !pdxsql::FieldTypeOfDeclared(declared, type, code, size)) {
        size = 0;
        switch (pendingFirst_ ? sqlite3_column_type(stmt_, i) : SQLITE_NULL) {
          case SQLITE_INTEGER: type = ftInteger; code = pdx::kLong; break;
          case SQLITE_FLOAT: type = ftFloat; code = pdx::kNumber; break;
          case SQLITE_BLOB: type = ftBlob; code = pdx::kBinary; break;
          default: type = ftString; code = pdx::kAlpha; size = 255; break;
        }
      }
      uint16_t width;
      switch (type) {
        case ftString: case ftBytes: width = uint16_t(size); break;
        case ftSmallint: width = 2; break;
        case ftInteger: width = declared ? 4 : 8; break;   // computed integers keep 64 bits
        case ftAutoInc: case ftDate: case ftTime: width = 4; break;
        case ftBoolean: width = 1; break;
        // Blob kinds hold only a BlobSlot (8 bytes) in the fixed part; floats, date-times and
        // other kinds hold 8 bytes.
        default: width = IsBlobFieldType(type) ? uint16_t(sizeof(BlobSlot)) : 8; break;
      }
      if (type == ftBCD) size = 0;
      // Offsets are 16-bit, so the fixed part of a row must end at or before byte 65535.
      if (offset + width > 65535) throw EDBEngineError("The query's result has too many columns", pdxsql::kSqlErrorCode);
      columns_.push_back({type, code, uint16_t(offset), width});

      // Names are unique: a second NAME becomes NAME_1.
      std::string base = sqlite3_column_name(stmt_, i) ? sqlite3_column_name(stmt_, i) : "";
      std::string name = base;
      // Tries NAME, then NAME_1, NAME_2 and so on, so a third "NAME" becomes NAME_2.
      for (int n = 1; std::any_of(names.begin(), names.end(), [&](const std::string& s) { return iequals(s, name); }); ++n)
        name = base + "_" + std::to_string(n);
      names.push_back(name);
      // Blob fields get size 0: their length lives in each row's slot.
      const int fieldSize = IsBlobFieldType(type) ? 0 : size;
      result.fields.push_back(
          std::make_unique<TField>(*this, name, type, fieldSize, i + 1, TFieldStorage{code, uint16_t(offset), width}));
      offset += width;
    }
    // The fixed part's size; rows with blob values are longer by the values' bytes.
    recordSize_ = uint16_t(offset);
  } catch (...) {
    // Any failure after the connection opened releases the statement and the connection before the
    // error goes on.
    InternalClose();
    throw;
  }
}

void TQuery::InternalClose() {
  window_.clear();
  windowBytes_ = 0;
  windowStart_ = 0;
  currentRow_.clear();
  current_ = -1;
  columns_.clear();
  // The statement is finalized before the connection closes, as SQLite will not close a connection
  // with a live statement.
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

// Turns the statement's current row into one record: fixed fields at their offsets, blob values
// appended after recordSize_.
void TQuery::Encode(std::vector<uint8_t>& row) const {
  row.assign(recordSize_, 0);
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    const int col = int(i);
    const int storage = sqlite3_column_type(stmt_, col);
    // A NULL value leaves its bytes zero.
    if (storage == SQLITE_NULL) continue;
    uint8_t* p = row.data() + c.offset;
    switch (c.type) {
      case ftString: {
        const auto* text = sqlite3_column_text(stmt_, col);
        // Text longer than the column's width is cut to the width.
        const size_t n = std::min<size_t>(size_t(sqlite3_column_bytes(stmt_, col)), c.width);
        if (text) std::memcpy(p, text, n);
        break;
      }
      case ftSmallint: case ftInteger: case ftAutoInc:
        pdx::EncodeInt(p, c.width, sqlite3_column_int64(stmt_, col));
        break;
      case ftBoolean:
        // Booleans take one byte, 0x81 for any nonzero value and 0x80 for zero.
        p[0] = sqlite3_column_int64(stmt_, col) != 0 ? 0x81 : 0x80;
        break;
      case ftDate: case ftTime: case ftDateTime: {
        const auto* text = sqlite3_column_text(stmt_, col);
        int64_t days, ms;
        bool hasDate;
        // Text that does not parse as a date or time stays NULL.
        if (!text || !pdxsql::ParseDateTimeText(
                         std::string_view(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt_, col))),
                         days, ms, hasDate))
          break;   // not a date: NULL
        // Each kind keeps its own part: date days, time milliseconds, date-time days * kMsPerDay +
        // ms, so day 2 at 01:00 gives 176400000.
        if (c.type == ftDate && hasDate) pdx::EncodeInt(p, 4, days);
        else if (c.type == ftTime) pdx::EncodeInt(p, 4, ms);
        else if (hasDate) pdx::EncodeDouble(p, double(days * kMsPerDay + ms));
        break;
      }
      case ftBytes: {
        const void* bytes = sqlite3_column_blob(stmt_, col);
        const size_t n = std::min<size_t>(size_t(sqlite3_column_bytes(stmt_, col)), c.width);
        if (bytes) std::memcpy(p, bytes, n);
        break;
      }
      default:
        if (IsBlobFieldType(c.type)) {
          const bool text = c.type == ftMemo || c.type == ftFmtMemo;
          const void* bytes = text ? static_cast<const void*>(sqlite3_column_text(stmt_, col)) : sqlite3_column_blob(stmt_, col);
          const size_t n = size_t(sqlite3_column_bytes(stmt_, col));
          // The slot records the row's size before the append: with recordSize_ 16, a 5-byte memo
          // gets {16, 5} and the row grows to 21, so the next blob starts at 21.
          BlobSlot slot{uint32_t(row.size()), uint32_t(n)};
          if (bytes && n) row.insert(row.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
          // Writes through row.data() again because the insert may have moved the buffer, leaving
          // p stale.
          std::memcpy(row.data() + c.offset, &slot, sizeof slot);
        } else {
          // Remaining fixed kinds, such as floats and currency, store as an 8-byte double.
          pdx::EncodeDouble(p, sqlite3_column_double(stmt_, col));
        }
        break;
    }
  }
}

// The slot's offset counts from the record start, so the span points into the same encoded row.
std::span<const uint8_t> TQuery::ReadBlob(const TField& field, const uint8_t* record) const {
  BlobSlot slot;
  std::memcpy(&slot, record + field.Storage().offset, sizeof slot);
  return {record + slot.offset, slot.length};
}

void TQuery::Restart() const {
  // The early return also keeps runs_ from counting a run that never took a row.
  if (rawRows_ == 0) return;   // nothing taken yet: already at the start
  // sqlite3_reset rewinds the statement; the bound values stay in place, so the next step runs it
  // anew with the same parameters.
  sqlite3_reset(stmt_);
  ++runs_;
  pendingFirst_ = false;
  done_ = false;
  rawRows_ = accepted_ = 0;
  window_.clear();
  windowBytes_ = 0;
  windowStart_ = 0;
}

// Takes rows from the statement until one passes the filters, and returns true with that row
// appended to the window.
bool TQuery::StepOne() const {
  for (;;) {
    if (done_) {
      // Reaching the end fixes total_ as the number of rows that passed the filters.
      total_ = accepted_;
      return false;
    }
    if (!pendingFirst_) {
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_DONE) {
        done_ = true;
        total_ = accepted_;
        return false;
      }
      if (rc != SQLITE_ROW) {
        // The run failed or was stopped: the next read runs the statement anew.
        try {
          RaiseEngineError();
        } catch (...) {
          // Forces rawRows_ above zero so Restart does not take its early return and really resets
          // the failed statement.
          rawRows_ = std::max<int64_t>(rawRows_, 1);
          Restart();
          throw;
        }
      }
    }
    pendingFirst_ = false;
    ++rawRows_;
    std::vector<uint8_t> row;
    Encode(row);
    // Rows the filters reject are not counted and the loop steps on.
    if (!const_cast<TQuery*>(this)->RecordPasses(row.data())) continue;
    windowBytes_ += row.size();
    window_.push_back(std::move(row));
    ++accepted_;
    // At most kWindowRows rows, and beyond kMinWindowRows the bytes are bounded too: with 1 MB
    // rows the window settles at 64 rows.
    while (window_.size() > kWindowRows || (window_.size() > kMinWindowRows && windowBytes_ > kWindowBytes)) {
      windowBytes_ -= window_.front().size();
      window_.pop_front();
      ++windowStart_;
    }
    return true;
  }
}

// The returned pointer lives only until the window changes; callers that keep a row copy it.
const std::vector<uint8_t>* TQuery::Fetch(int64_t index) const {
  if (index < 0 || !stmt_) return nullptr;
  RunScope run(*this);
  if (total_ >= 0 && index >= total_) return nullptr;
  // A row before the window is reached by running the statement from its start.
  if (index < windowStart_) Restart();
  while (accepted_ <= index)
    if (!StepOne()) return nullptr;
  // The last step added row index at the back, and the window keeps at least kMinWindowRows, so
  // the index lies in the window.
  return &window_[size_t(index - windowStart_)];
}

void TQuery::CountAll() const {
  RunScope run(*this);
  // Steps to the end once; later calls find total_ set and do nothing.
  while (total_ < 0 && StepOne()) {
  }
}

void TQuery::MoveTo(int64_t index, TCursorEnds ends, TLinks links) {
  // Fetch goes first, so a failing read raises before current_ or the cursor changes.
  const std::vector<uint8_t>* row = Fetch(index);
  const int64_t old = current_;
  if (!row) {
    current_ = -1;
    currentRow_.clear();
    SetCursor(nullptr, kNoRow);
  } else {
    current_ = index;
    // The copy keeps the current row readable after the window drops it.
    currentRow_ = *row;
    SetCursor(currentRow_.data(), ends);
  }
  // Links hear only of a change of row, not of a move to the same row.
  if (links == TLinks::Tell && current_ != old) ChangeMade(deRecordChange);
}

void TQuery::Rebuild(bool) {
  // Inside a filter callback this would restart the very run that is calling the filter, so it is
  // skipped.
  if (!Active() || InFilterCallback()) return;
  // The filters may have changed: the rows are read anew from the first.
  total_ = -1;
  Restart();
  current_ = -1;
  MoveTo(0, {.Bof = true}, TLinks::Leave);   // the caller tells the links
  if (current_ < 0) SetCursor(nullptr, kNoRow);
}

void TQuery::First() {
  CheckActive();
  MoveTo(0, {.Bof = true});
  if (current_ < 0) SetCursor(nullptr, kNoRow);
}

void TQuery::Last() {
  CheckActive();
  CountAll();
  // On an empty result total_ is 0 and the index is -1, which Fetch refuses, so the cursor ends on
  // no row.
  MoveTo(total_ - 1, {.Eof = true});
  if (current_ < 0) SetCursor(nullptr, kNoRow);
}

void TQuery::Next() {
  CheckActive();
  // When there is no next row, the cursor stays on its row and only Eof is set.
  if (current_ < 0 || !Fetch(current_ + 1)) {
    SetCursor(ActiveRecord(), {.Bof = Bof(), .Eof = true});
    return;
  }
  MoveTo(current_ + 1, kAtNeitherEnd);
}

void TQuery::Prior() {
  CheckActive();
  // At row 0 or on no row, only Bof is set.
  if (current_ <= 0) {
    SetCursor(ActiveRecord(), {.Bof = true, .Eof = Eof()});
    return;
  }
  MoveTo(current_ - 1, kAtNeitherEnd);
}

bool TQuery::IsEmpty() const { return !Active() || current_ < 0; }

int TQuery::RecordCount() const {
  if (!Active()) return 0;
  CountAll();
  // Counting reads the whole result; counts above INT32_MAX are capped.
  return static_cast<int>(std::min<int64_t>(total_, INT32_MAX));
}

// Record numbers are 1-based, so row index 0 is record 1; no row gives 0.
int TQuery::RecNo() const { return current_ < 0 ? 0 : static_cast<int>(std::min<int64_t>(current_ + 1, INT32_MAX)); }

void TQuery::SetRecNo(int recNo) {
  CheckActive();
  // A record number past the end leaves the cursor where it was.
  if (recNo < 1 || !Fetch(recNo - 1)) return;
  MoveTo(recNo - 1, kAtNeitherEnd);
}

void TQuery::InspectRow(int recNo, const std::function<void()>& fn) {
  CheckActive();
  if (recNo < 1) return;
  const std::vector<uint8_t>* row = Fetch(recNo - 1);
  if (!row) return;
  const TCursorEnds ends{.Bof = Bof(), .Eof = Eof()};
  // fn may read other rows and move the window, so the row is copied before the cursor points into
  // it.
  const std::vector<uint8_t> copy = *row;   // fn may move the window
  SetCursor(copy.data(), ends);
  try {
    fn();
  } catch (...) {
    // The cursor goes back to the current row whether fn returns or raises.
    SetCursor(current_ < 0 ? nullptr : currentRow_.data(), ends);
    throw;
  }
  SetCursor(current_ < 0 ? nullptr : currentRow_.data(), ends);
}

// A bookmark is the row's result index.
TBookmark TQuery::GetBookmark() const { return Active() ? current_ : -1; }

// Checking may run the statement up to the row, or anew from its start.
bool TQuery::BookmarkValid(TBookmark bookmark) const { return Active() && Fetch(bookmark) != nullptr; }

void TQuery::GotoBookmark(TBookmark bookmark) {
  CheckActive();
  // A bookmark past the end, or negative, raises instead of moving the cursor.
  if (!Fetch(bookmark)) throw EDatabaseError("Record not found");
  MoveTo(bookmark, kAtNeitherEnd);
}
