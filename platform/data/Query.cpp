// Query datasets over SQLite: the statement's rows, encoded as table records so
// that fields, expression filters and record filters read them as they read a
// table's, streamed through a bounded window.
#include "Query.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DBTables.h"
#include "ParadoxFile.h"
#include "RecordEncode.h"
#include "SqliteTables.h"
#include "TextCompare.h"

namespace {

using pdx::iequals;

constexpr int64_t kMsPerDay = 86400000;

// Blob values follow the fixed part of a row; their slot holds where and how long.
struct BlobSlot {
  uint32_t offset;
  uint32_t length;
};

}  // namespace

// ---- TSQLStrings ---------------------------------------------------------

const std::string& TSQLStrings::operator[](int index) const {
  if (index < 0 || index >= Count()) throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
  return lines_[size_t(index)];
}

void TSQLStrings::Set(int index, std::string line) {
  (void)(*this)[index];
  lines_[size_t(index)] = std::move(line);
  Changed();
}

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

void TSQLStrings::Clear() {
  lines_.clear();
  Changed();
}

void TSQLStrings::Assign(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  Changed();
}

std::string TSQLStrings::Text() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) text += '\n';
    text += lines_[i];
  }
  return text;
}

// ---- TQuery --------------------------------------------------------------

TQuery::TQuery() : session_(&Session()) {
  sql_.OnChange = [this] { Close(); };
}

TQuery::~TQuery() {
  sql_.OnChange = nullptr;
  Close();
}

bool TQuery::InheritsFrom(std::string_view className) const {
  return iequals(className, "TQuery") || TDataSet::InheritsFrom(className);
}

bool TwwQuery::InheritsFrom(std::string_view className) const {
  return iequals(className, "TwwQuery") || TQuery::InheritsFrom(className);
}

void TQuery::SetDatabaseName(const std::string& name) {
  Close();
  databaseName_ = name;
}

void TQuery::RaiseEngineError() const {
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

// Only reading: no writes, no attached files, no pragmas, no transactions.
int ReadOnlyAuthorizer(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

}  // namespace

void TQuery::InternalOpen(OpenResult& result) {
  const std::string folder = session_->DatabaseFolder(databaseName_);
  statement_ = sql_.Text();
  db_ = pdxsql::OpenParadoxConnection(folder, statement_, *session_);
  try {
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_set_authorizer(db_, ReadOnlyAuthorizer, nullptr);
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, statement_.c_str(), int(statement_.size()), &stmt_, &tail) != SQLITE_OK)
      RaiseEngineError();
    if (!stmt_) throw EDBEngineError("The query has no statement", pdxsql::kSqlErrorCode);
    if (tail && *tail) {
      sqlite3_stmt* more = nullptr;
      const int rc = sqlite3_prepare_v2(db_, tail, -1, &more, nullptr);
      sqlite3_finalize(more);
      if (rc != SQLITE_OK || more) throw EDBEngineError("The query may hold one statement only", pdxsql::kSqlErrorCode);
    }
    const int columns = sqlite3_column_count(stmt_);
    if (columns == 0 || !sqlite3_stmt_readonly(stmt_))
      throw EDBEngineError("The query's statement returns no rows", pdxsql::kSqlErrorCode);

    // The first row tells the types of computed columns.
    runs_ = 1;
    rawRows_ = accepted_ = 0;
    total_ = -1;
    done_ = false;
    pendingFirst_ = false;
    const int rc = sqlite3_step(stmt_);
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
        default: width = IsBlobFieldType(type) ? uint16_t(sizeof(BlobSlot)) : 8; break;
      }
      if (type == ftBCD) size = 0;
      if (offset + width > 65535) throw EDBEngineError("The query's result has too many columns", pdxsql::kSqlErrorCode);
      columns_.push_back({type, code, uint16_t(offset), width});

      // Names are unique: a second NAME becomes NAME_1.
      std::string base = sqlite3_column_name(stmt_, i) ? sqlite3_column_name(stmt_, i) : "";
      std::string name = base;
      for (int n = 1; std::any_of(names.begin(), names.end(), [&](const std::string& s) { return iequals(s, name); }); ++n)
        name = base + "_" + std::to_string(n);
      names.push_back(name);
      const int fieldSize = IsBlobFieldType(type) ? 0 : size;
      result.fields.push_back(
          std::make_unique<TField>(*this, name, type, fieldSize, i + 1, TFieldStorage{code, uint16_t(offset), width}));
      offset += width;
    }
    recordSize_ = uint16_t(offset);
  } catch (...) {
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
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

void TQuery::Encode(std::vector<uint8_t>& row) const {
  row.assign(recordSize_, 0);
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    const int col = int(i);
    const int storage = sqlite3_column_type(stmt_, col);
    if (storage == SQLITE_NULL) continue;
    uint8_t* p = row.data() + c.offset;
    switch (c.type) {
      case ftString: {
        const auto* text = sqlite3_column_text(stmt_, col);
        const size_t n = std::min<size_t>(size_t(sqlite3_column_bytes(stmt_, col)), c.width);
        if (text) std::memcpy(p, text, n);
        break;
      }
      case ftSmallint: case ftInteger: case ftAutoInc:
        pdx::EncodeInt(p, c.width, sqlite3_column_int64(stmt_, col));
        break;
      case ftBoolean:
        p[0] = sqlite3_column_int64(stmt_, col) != 0 ? 0x81 : 0x80;
        break;
      case ftDate: case ftTime: case ftDateTime: {
        const auto* text = sqlite3_column_text(stmt_, col);
        int64_t days, ms;
        bool hasDate;
        if (!text || !pdxsql::ParseDateTimeText(
                         std::string_view(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt_, col))),
                         days, ms, hasDate))
          break;   // not a date: NULL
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
          BlobSlot slot{uint32_t(row.size()), uint32_t(n)};
          if (bytes && n) row.insert(row.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
          std::memcpy(row.data() + c.offset, &slot, sizeof slot);
        } else {
          pdx::EncodeDouble(p, sqlite3_column_double(stmt_, col));
        }
        break;
    }
  }
}

std::span<const uint8_t> TQuery::ReadBlob(const TField& field, const uint8_t* record) const {
  BlobSlot slot;
  std::memcpy(&slot, record + field.Storage().offset, sizeof slot);
  return {record + slot.offset, slot.length};
}

void TQuery::Restart() const {
  if (rawRows_ == 0) return;   // nothing taken yet: already at the start
  sqlite3_reset(stmt_);
  ++runs_;
  pendingFirst_ = false;
  done_ = false;
  rawRows_ = accepted_ = 0;
  window_.clear();
  windowBytes_ = 0;
  windowStart_ = 0;
}

bool TQuery::StepOne() const {
  for (;;) {
    if (done_) {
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
      if (rc != SQLITE_ROW) RaiseEngineError();
    }
    pendingFirst_ = false;
    ++rawRows_;
    std::vector<uint8_t> row;
    Encode(row);
    if (!const_cast<TQuery*>(this)->RecordPasses(row.data())) continue;
    windowBytes_ += row.size();
    window_.push_back(std::move(row));
    ++accepted_;
    while (window_.size() > kWindowRows || (window_.size() > kMinWindowRows && windowBytes_ > kWindowBytes)) {
      windowBytes_ -= window_.front().size();
      window_.pop_front();
      ++windowStart_;
    }
    return true;
  }
}

const std::vector<uint8_t>* TQuery::Fetch(int64_t index) const {
  if (index < 0 || !stmt_) return nullptr;
  if (total_ >= 0 && index >= total_) return nullptr;
  if (index < windowStart_) Restart();
  while (accepted_ <= index)
    if (!StepOne()) return nullptr;
  return &window_[size_t(index - windowStart_)];
}

void TQuery::CountAll() const {
  while (total_ < 0 && StepOne()) {
  }
}

void TQuery::MoveTo(int64_t index, TCursorEnds ends, TLinks links) {
  const std::vector<uint8_t>* row = Fetch(index);
  const int64_t old = current_;
  if (!row) {
    current_ = -1;
    currentRow_.clear();
    SetCursor(nullptr, kNoRow);
  } else {
    current_ = index;
    currentRow_ = *row;
    SetCursor(currentRow_.data(), ends);
  }
  if (links == TLinks::Tell && current_ != old) ChangeMade(deRecordChange);
}

void TQuery::Rebuild(bool) {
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
  MoveTo(total_ - 1, {.Eof = true});
  if (current_ < 0) SetCursor(nullptr, kNoRow);
}

void TQuery::Next() {
  CheckActive();
  if (current_ < 0 || !Fetch(current_ + 1)) {
    SetCursor(ActiveRecord(), {.Bof = Bof(), .Eof = true});
    return;
  }
  MoveTo(current_ + 1, kAtNeitherEnd);
}

void TQuery::Prior() {
  CheckActive();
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
  return static_cast<int>(std::min<int64_t>(total_, INT32_MAX));
}

int TQuery::RecNo() const { return current_ < 0 ? 0 : static_cast<int>(std::min<int64_t>(current_ + 1, INT32_MAX)); }

void TQuery::SetRecNo(int recNo) {
  CheckActive();
  if (recNo < 1 || !Fetch(recNo - 1)) return;
  MoveTo(recNo - 1, kAtNeitherEnd);
}

void TQuery::InspectRow(int recNo, const std::function<void()>& fn) {
  CheckActive();
  if (recNo < 1) return;
  const std::vector<uint8_t>* row = Fetch(recNo - 1);
  if (!row) return;
  const TCursorEnds ends{.Bof = Bof(), .Eof = Eof()};
  const std::vector<uint8_t> copy = *row;   // fn may move the window
  SetCursor(copy.data(), ends);
  try {
    fn();
  } catch (...) {
    SetCursor(current_ < 0 ? nullptr : currentRow_.data(), ends);
    throw;
  }
  SetCursor(current_ < 0 ? nullptr : currentRow_.data(), ends);
}

TBookmark TQuery::GetBookmark() const { return Active() ? current_ : -1; }

bool TQuery::BookmarkValid(TBookmark bookmark) const { return Active() && Fetch(bookmark) != nullptr; }

void TQuery::GotoBookmark(TBookmark bookmark) {
  CheckActive();
  if (!Fetch(bookmark)) throw EDatabaseError("Record not found");
  MoveTo(bookmark, kAtNeitherEnd);
}
