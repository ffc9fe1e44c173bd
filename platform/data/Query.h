// Query datasets: a SQL statement run by SQLite over the Paradox tables of the
// query's database folder (see SqliteTables.h), read-only.
//
//   TwwQuery q;
//   q.SetDatabaseName("sound");                       // an alias, or a folder
//   q.SQL().Add("select TITLE, KEYWORDS from noisebin");
//   q.SQL().Add("where Upper(TITLE) like 'DOG%'");
//   q.Open();                                         // raises EDBEngineError
//   for (q.First(); !q.Eof(); q.Next()) use(q.FieldByName("TITLE").AsStringView());
//
// Rows are streamed: opening steps the statement to its first row only, and
// the dataset keeps a bounded window of rows near the cursor (kWindowRows, and
// at most kWindowBytes of them beyond kMinWindowRows). Moving forward steps on;
// moving back before the window runs the statement again from its start and
// steps to the row (the window then holds the rows before it, so going on
// backwards re-runs once per window). RecordCount and Last read to the end once.
// Bookmarks are row numbers in the result (0-based).
//
// An engine error carries SQLite's message, and "(line L, position P)" of the
// statement (both counted from 1) where SQLite names a position.
//
// Parameters: every ":NAME" of the statement (outside quotes and comments) is
// one entry of Params, in the order the names first stand there; a name used
// twice is one parameter. Opening binds their values through SQLite's own
// binding (a value never becomes statement text); an unset one is NULL.
//
//   q.SQL().Add("select TITLE from noisebin where CATEGORY = :CAT");
//   q.ParamByName("CAT").SetAsInteger(300);
//   q.Open();
//
// Bounds: a value (text or blob) of at most MaxValueBytes, SQLite's memory
// within HeapLimit (for the whole process: SQLite has no other), and each
// call that runs the statement (Open, a move, RecordCount) within the time
// budget. Cancel, from any thread, stops the statement running now. Each
// ends the run with an engine error that says which bound stopped it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DB.h"

struct sqlite3;
struct sqlite3_stmt;
class TSession;

// A query's statement: a list of lines. Every change tells the owner (the
// query closes itself when its statement changes).
class TSQLStrings {
public:
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int index) const;   // raises on a bad index
  const std::string& Strings(int index) const { return (*this)[index]; }
  void Set(int index, std::string line);
  void Insert(int index, std::string line);          // index == Count() appends
  void Add(std::string line) { Insert(Count(), std::move(line)); }
  void Delete(int index);
  void Clear();
  void Assign(std::vector<std::string> lines);
  const std::vector<std::string>& Lines() const { return lines_; }
  // The lines joined by line feeds, as the engine is given them.
  std::string Text() const;

  std::function<void()> OnChange;

private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::vector<std::string> lines_;
};

// A named parameter of a query.
class TQueryParam : public TParam {
public:
  explicit TQueryParam(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

private:
  std::string name_;
};

// A statement's parameters in the order their names first stand in it; names
// are compared without regard to ASCII case.
class TParams {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  TQueryParam& Items(int index);                     // raises on a bad index
  const TQueryParam& Items(int index) const;
  TQueryParam* FindParam(std::string_view name) const;
  TQueryParam& ParamByName(std::string_view name) const;   // raises "Parameter 'X' not found"
  // The list anew from a statement; a parameter whose name stays keeps its value.
  void ParseSQL(std::string_view text);

private:
  std::vector<std::unique_ptr<TQueryParam>> items_;
};

// The ":NAME" parameter names of a statement, in order, each once.
std::vector<std::string> ParameterNames(std::string_view text);

class TQuery : public TDataSet {
public:
  static constexpr size_t kWindowRows = 256;
  static constexpr size_t kMinWindowRows = 64;
  static constexpr size_t kWindowBytes = size_t(16) << 20;

  TQuery();
  ~TQuery() override;

  const char* ClassName() const override { return "TQuery"; }
  bool InheritsFrom(std::string_view className) const override;

  TSQLStrings& SQL() { return sql_; }
  const TSQLStrings& SQL() const { return sql_; }
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);   // closes an open query
  TSession& SessionRef() const { return *session_; }
  void SetSession(TSession& session) { session_ = &session; }
  bool ReadOnly() const { return true; }

  TParams& Params() { return params_; }
  const TParams& Params() const { return params_; }
  TQueryParam& ParamByName(std::string_view name) const { return params_.ParamByName(name); }

  // The bounds of a run (see the top of this file). A zero budget is none.
  static constexpr int kDefaultMaxValueBytes = 128 << 20;
  static constexpr int64_t kDefaultHeapLimit = int64_t(512) << 20;
  static constexpr std::chrono::milliseconds kDefaultTimeBudget{60000};
  int MaxValueBytes() const { return maxValueBytes_; }
  void SetMaxValueBytes(int bytes) { maxValueBytes_ = bytes; }   // taken at the next open
  std::chrono::milliseconds TimeBudget() const { return timeBudget_; }
  void SetTimeBudget(std::chrono::milliseconds budget) { timeBudget_ = budget; }
  static int64_t HeapLimit();
  static void SetHeapLimit(int64_t bytes);
  // Stops the statement running now (any thread); nothing when none runs.
  void Cancel() { cancel_.store(true); }
  // True while a call runs the statement (any thread may ask).
  bool Running() const { return running_.load(); }

  // Moving over the streamed rows.
  void First() override;
  void Last() override;
  void Next() override;
  void Prior() override;
  bool IsEmpty() const override;
  int RecordCount() const override;
  int RecNo() const override;
  void SetRecNo(int recNo) override;
  void InspectRow(int recNo, const std::function<void()>& fn) override;
  TBookmark GetBookmark() const override;
  void GotoBookmark(TBookmark bookmark) override;
  bool BookmarkValid(TBookmark bookmark) const override;

  // The result columns of a statement on this query's tables, found by
  // preparing it without running it (the query itself is not touched): each
  // column's name as SQLite gives it, and the field type of a column that is
  // a table's column (ftUnknown for a computed one). Raises the engine's error.
  std::vector<TFieldDef> DescribeColumns(const std::string& statement) const;

  // How many times the statement was run since the query opened (the first
  // run included); a move back before the window runs it again.
  int64_t Runs() const { return runs_; }
  // Rows held in the window now.
  size_t WindowRows() const { return window_.size(); }

protected:
  void InternalOpen(OpenResult& result) override;
  void InternalClose() override;
  uint32_t PhysicalRecordCount() const override { return 0; }
  const uint8_t* PhysicalRecord(uint32_t) const override { return nullptr; }
  void BaseOrder(std::vector<uint32_t>& order) override { order.clear(); }
  std::span<const uint8_t> ReadBlob(const TField& field, const uint8_t* record) const override;
  void Rebuild(bool keepCurrent) override;

private:
  struct Column {
    TFieldType type;
    uint8_t typeCode;
    uint16_t offset;
    uint16_t width;
  };
  // The row of the result at index (0-based, after the filters), or nullptr
  // past the end. May run the statement again or step on.
  const std::vector<uint8_t>* Fetch(int64_t index) const;
  bool StepOne() const;          // false at the end
  void Restart() const;          // runs the statement from its start
  void Encode(std::vector<uint8_t>& row) const;
  // Makes the row at index current (no row: the cursor at both ends); with
  // TLinks::Tell, the data links hear of a change of row.
  enum class TLinks { Tell, Leave };
  static constexpr TCursorEnds kNoRow{.Bof = true, .Eof = true};
  static constexpr TCursorEnds kAtNeitherEnd{};
  void MoveTo(int64_t index, TCursorEnds ends, TLinks links = TLinks::Tell);
  void CountAll() const;
  [[noreturn]] void RaiseEngineError() const;
  void BindParams();
  static void SetHeapLimitOnce();
  // Marks a call that runs the statement: the outermost starts the time budget.
  class RunScope;
  static int Progress(void* self);

  TSQLStrings sql_;
  TParams params_;
  int maxValueBytes_ = kDefaultMaxValueBytes;
  std::chrono::milliseconds timeBudget_ = kDefaultTimeBudget;
  enum class TStop : uint8_t { None, Cancelled, OutOfTime };
  mutable std::atomic<bool> cancel_{false};
  mutable std::atomic<bool> running_{false};
  mutable int runDepth_ = 0;
  mutable std::chrono::steady_clock::time_point deadline_{};
  mutable TStop stop_ = TStop::None;
  std::string databaseName_;
  TSession* session_;
  std::string statement_;   // the text that was prepared
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<Column> columns_;
  uint16_t recordSize_ = 0;

  // Streaming state (changed by reads, hence mutable).
  mutable bool pendingFirst_ = false;   // the statement stands on a row not yet taken
  mutable bool done_ = false;           // the statement reached its end
  mutable int64_t rawRows_ = 0;         // rows taken from the statement since it was last run
  mutable int64_t accepted_ = 0;        // rows of those that passed the filters
  mutable int64_t total_ = -1;          // rows of the result, once known
  mutable int64_t runs_ = 0;
  mutable std::deque<std::vector<uint8_t>> window_;
  mutable int64_t windowStart_ = 0;     // result index of window_.front()
  mutable size_t windowBytes_ = 0;
  int64_t current_ = -1;                // result index of the current row, -1 when none
  std::vector<uint8_t> currentRow_;     // a copy: the window may drop it
};

// The data-aware pack's query: publishes the record filter event and its options.
class TwwQuery : public TQuery {
public:
  const char* ClassName() const override { return "TwwQuery"; }
  bool InheritsFrom(std::string_view className) const override;
  bool HasRecordFilter() const override { return true; }
};
