// The data layer: field types, fields, datasets, data sources and value holders.
//
// Usage (a read-only Paradox catalogue; see DBTables.h for tables and sessions):
//
//   Session().AddPassword(password);          // before opening a protected table
//   TwwTable table;
//   table.SetDatabaseName("sound");           // an alias, or a folder
//   table.SetTableName("noisebin.db");
//   table.SetReadOnly(true);
//   table.Open();                             // raises EDBEngineError / EDatabaseError
//   TField& title = table.FieldByName("TITLE");
//   for (table.First(); !table.Eof(); table.Next())
//     use(title.AsStringView());              // no allocation: a view of the current record
//
//   table.SetFilter("CATEGORY=100");          // expression filter, acts while Filtered
//   table.SetFiltered(true);                  // moves to the first passing row
//
//   table.SetOnFilterOptions(table.OnFilterOptions() + ofoEnabled);
//   table.SetOnFilter([](TDataSet& ds, bool& accept) { accept = ...; });
//     // called once per record with accept preset to true while ofoEnabled is set;
//     // fields read inside the callback show the record under test.
//
//   TDataSource source; source.SetDataSet(&table);
//   int id = source.AddDataLink([](TDataEvent e) { ... });   // follow the current row
//
// A dataset materialises its visible rows (index order, range, expression filter,
// record filter) when it opens and whenever one of those changes; moving is then
// cheap and every row of the view can be read without moving (InspectRow).
// Text values are bytes in the table's ANSI code page, never converted here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "RecordEncode.h"
#include "SysUtils.h"

// The field types, in the data layer's order (callers decide by these values).
enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary
};

// The name of a field type as the class library spells it ("ftString").
const char* FieldTypeName(TFieldType type);
bool IsBlobFieldType(TFieldType type);

// Failures of the data layer. EDBEngineError carries the engine's 16-bit code.
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

class EDBEngineError : public EDatabaseError {
public:
  EDBEngineError(std::string message, int errorCode)
      : EDatabaseError(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EDBEngineError"; }
  int ErrorCode;
};

// A text that does not convert to the wanted type ("'%s' is not a valid integer value").
class EConvertError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EConvertError"; }
};

// Conversions with the data layer's fixed formats: dates m/d/yyyy, times h:nn:ss
// (24-hour), floats with up to 15 significant digits. Each Str-to raises
// EConvertError with the class library's message.
std::string FloatToStr(double value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);   // the time is left out at midnight
int64_t StrToInt64(std::string_view text);
double StrToFloat(std::string_view text);
// Dates are m/d[/y] ("/", "-" or "." between the parts) or yyyy-mm-dd. A
// date without a year is in the current year, and a year of one or two
// digits lies in the 100 years that begin 50 years before the current one;
// the current year is that of the system's clock (CurrentYear).
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);    // h:nn[:ss[.zzz]] [AM|PM]
TDateTime StrToDateTime(std::string_view text);  // a date, or a date, a blank and a time
// The same conversions without an exception: false when the text is none.
bool TryStrToDate(std::string_view text, TDateTime& out);
bool TryStrToTime(std::string_view text, TDateTime& out);
bool TryStrToDateTime(std::string_view text, TDateTime& out);
bool TryStrToInt64(std::string_view text, int64_t& out);
bool TryStrToFloat(std::string_view text, double& out);

class TDataSet;
class TField;
namespace filterexpr {
class FilterExpression;
}

// A typed value holder: a data type, a null flag and one value that reads as
// text, integer, float, date-time or Boolean. Assigning reuses its storage, so
// refilling a holder per record does not allocate once its text buffer is big enough.
class TParam {
public:
  TParam() = default;

  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type) { dataType_ = type; }
  bool IsNull() const { return isNull_; }
  void Clear();   // null, the data type kept

  void SetAsString(std::string_view value);     // data type becomes ftString
  void SetAsInteger(int64_t value);             // ftInteger
  void SetAsSmallInt(int value);                // ftSmallint
  void SetAsFloat(double value);                // ftFloat
  void SetAsCurrency(double value);             // ftCurrency
  void SetAsBoolean(bool value);                // ftBoolean
  void SetAsDate(TDateTime value);              // ftDate
  void SetAsTime(TDateTime value);              // ftTime
  void SetAsDateTime(TDateTime value);          // ftDateTime
  void SetAsBytes(TFieldType type, std::span<const uint8_t> bytes);   // blobs, bytes, BCD text

  // Readers; a null value reads as "", 0, 0.0, 0 and false.
  std::string AsString() const;
  std::string_view AsStringView() const;   // valid until the holder changes
  int64_t AsInteger() const;               // raises EConvertError for text that is no integer
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;

private:
  friend class TField;
  // Which member holds the value.
  enum class Holds : uint8_t { Nothing, Int, Float, Text };
  void setKind(TFieldType type, Holds holds);
  TFieldType dataType_ = ftUnknown;
  bool isNull_ = true;
  Holds holds_ = Holds::Nothing;
  int64_t int_ = 0;
  double float_ = 0;
  mutable std::string text_;
  mutable bool textValid_ = false;
};

// How a field is stored in a record (filled by the dataset that owns it).
struct TFieldStorage {
  uint8_t typeCode = 0;      // the file's field type code
  uint16_t offset = 0;       // byte offset in the record
  uint16_t width = 0;        // bytes in the record
};

// The bytes of a record that a reader of one field reads.
struct TRecordBytes {
  uint16_t offset = 0;
  uint16_t width = 0;
};

// One field of every record, as stored, record after record: the bytes of
// record i at i * width; they last as long as the column.
struct TFieldColumn {
  TRecordBytes field;
  const uint8_t* bytes = nullptr;
  const uint8_t* of(uint32_t index) const { return bytes + size_t(index) * field.width; }
};

// One column of a dataset. The values read are those of the dataset's record
// under test: the current row, the row a record filter is being asked about,
// or the row InspectRow points at.
class TField {
public:
  TField(TDataSet& dataSet, std::string name, TFieldType type, int size, int fieldNo,
         TFieldStorage storage);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& DataSet() const { return *dataSet_; }
  const std::string& FieldName() const { return name_; }
  // The display label, or the FieldName when none was set.
  const std::string& DisplayLabel() const { return label_.empty() ? name_ : label_; }
  void SetDisplayLabel(std::string label) { label_ = std::move(label); }
  TFieldType DataType() const { return type_; }
  // Characters for strings, leader bytes for blobs, decimals for BCD, bytes for ftBytes, else 0.
  int Size() const { return size_; }
  int FieldNo() const { return fieldNo_; }   // 1-based
  int Index() const { return fieldNo_ - 1; }
  int DisplayWidth() const;
  bool IsBlob() const { return IsBlobFieldType(type_); }
  const TFieldStorage& Storage() const { return storage_; }

  bool IsNull() const;
  // Text of the value: "" when null; "True"/"False"; dates per DateToStr; the
  // bytes of a blob or ftBytes value unchanged.
  std::string AsString() const;
  int64_t AsLargeInt() const;
  int AsInteger() const;        // strings are converted (EConvertError)
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;

  // Allocation-free reads of the record under test.
  std::span<const uint8_t> RawBytes() const;   // the stored bytes (empty when no record)
  std::string_view AsStringView() const;       // ftString: up to the first 00; others: empty
  // ftString: the stored bytes as far as they hold the value, which ends at
  // their first 00 or with them. A record readable whole gives the whole
  // width, its end not looked for; a record read in parts (a protected
  // table's in a re-read) gives the value alone: only the bytes up to its end
  // are made readable, so the chunk after a short text is not decrypted for
  // it. Others: empty.
  std::string_view TextBytes() const;
  bool TryGetInteger(int64_t& value) const;    // false when null or not an integer type (inline)
  bool TryGetFloat(double& value) const;       // integers, floats, currency, BCD, dates (as TDateTime)
  // Fills the holder with the data type (ftAutoInc read as ftInteger), the value and the null flag.
  void GetValue(TParam& holder) const;
  // The stored BCD digits as text ("-1.23"; junk nibbles as hex letters).
  std::string BcdDigits() const;

  // Blob values (and ftBytes): the bytes of the record under test. The view
  // stays valid until the next blob read of the dataset, or until it closes.
  std::span<const uint8_t> BlobView() const;
  std::vector<uint8_t> BlobBytes() const;
  size_t BlobSize() const { return BlobView().size(); }
  // Creates or truncates the file (a Windows-form or host path) and writes the
  // value's bytes unchanged. Raises "Cannot create file %s" when it cannot.
  void SaveToFile(const std::string& fileName) const;

private:
  bool TryGetIntegerOfAnyStorage(int64_t& value) const;
  // A string field's bytes as TextBytes gives them; exact when they are the
  // value itself, its end found.
  std::string_view StoredText(bool& exact) const;
  TDataSet* dataSet_;
  std::string name_;
  std::string label_;
  TFieldType type_;
  int size_;
  int fieldNo_;
  TFieldStorage storage_;
  uint8_t intWidth_ = 0;   // 2 or 4 for a stored integer of that width, else 0
};

using TBlobField = TField;
using TMemoField = TField;
using TGraphicField = TField;

// A description of one field without opening the table.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int FieldNo = 0;
};

// Reads a blob field's value of the record under test, copied when the stream is made.
class TBlobStream {
public:
  explicit TBlobStream(const TField& field);
  virtual ~TBlobStream() = default;
  // Copies up to count bytes from the position; returns the number copied.
  size_t Read(void* buffer, size_t count);
  int64_t Seek(int64_t offset, int origin);   // origin 0 start, 1 current, 2 end
  int64_t Size() const { return static_cast<int64_t>(data_.size()); }
  int64_t Position() const { return position_; }

private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// The data-aware pack's memo stream: reads memo text of the record under test.
class TwwMemoStream : public TBlobStream {
public:
  using TBlobStream::TBlobStream;
};

// The record filter's event: called once per record under test.
using TFilterRecordEvent = std::function<void(TDataSet& DataSet, bool& Accept)>;
using TwwTableFilterEvent = TFilterRecordEvent;
// Makes, for one thread of a re-read that tests records on several at once,
// an event that answers as the record filter's event does and may run while
// the others it made run on their own threads. An empty event: the re-read
// runs the record filter's event on one thread.
using TFilterLaneMaker = std::function<TFilterRecordEvent(TDataSet& DataSet)>;

// A re-read's reader of records for one of several threads (see
// TDataSet::NewScanCursor). Record gives a record for a look that ends before
// its next call; while Partial, only the bytes Reveal and RevealText made
// readable hold the record's.
class TScanCursor {
public:
  virtual ~TScanCursor() = default;
  virtual const uint8_t* Record(uint32_t index) = 0;
  virtual bool Partial() const = 0;
  virtual void Reveal(uint32_t offset, uint32_t width) = 0;
  // A text up to its first 00 or width bytes: revealed, its length returned.
  virtual size_t RevealText(uint32_t offset, uint32_t width) = 0;
  // A record the thread will look at soon.
  virtual void Ahead(uint32_t index) = 0;
  virtual std::span<const uint8_t> Blob(const TField& field, const uint8_t* record) = 0;
};

// The options of the record filter. ofoEnabled is bit 0.
enum TwwOnFilterOption { ofoEnabled, ofoShowHourGlass, ofoCancelOnEscape };

class TwwOnFilterOptions {
public:
  constexpr TwwOnFilterOptions() = default;
  constexpr TwwOnFilterOptions(TwwOnFilterOption o) : bits_(uint8_t(1u << o)) {}
  static constexpr TwwOnFilterOptions FromBits(uint8_t bits) { TwwOnFilterOptions s; s.bits_ = bits; return s; }
  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool Contains(TwwOnFilterOption o) const { return (bits_ >> o) & 1u; }
  constexpr TwwOnFilterOptions operator+(TwwOnFilterOptions o) const { return FromBits(bits_ | o.bits_); }
  constexpr TwwOnFilterOptions operator-(TwwOnFilterOptions o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr bool operator==(const TwwOnFilterOptions&) const = default;

private:
  uint8_t bits_ = 0;
};

// Expression filter options.
enum TFilterOption { foCaseInsensitive = 1, foNoPartialCompare = 2 };

// What a data source tells the controls that follow it.
enum TDataEvent {
  deDataSetChange,   // the rows were re-read (open, filter, index, range)
  deRecordChange,    // the current row moved
  deUpdateState      // the dataset opened or closed
};

class TDataSource;

// A position in a dataset: the physical record, or -1.
using TBookmark = int64_t;

class TDataSet {
public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  virtual const char* ClassName() const { return "TDataSet"; }
  // Whether the class or one of its ancestors has that name (ASCII case ignored).
  virtual bool InheritsFrom(std::string_view className) const;

  void Open();
  void Close();
  bool Active() const { return active_; }
  void SetActive(bool value) { value ? Open() : Close(); }

  // Fields (they exist while the dataset is open).
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) const;                      // raises on a bad index
  TField* FindField(std::string_view name) const;       // ASCII case ignored; nullptr when none
  TField& FieldByName(std::string_view name) const;     // raises "Field '%s' not found"

  // Moving. A dataset that streams its rows (a query) supplies its own.
  virtual void First();
  virtual void Last();
  virtual void Next();
  virtual void Prior();
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  virtual bool IsEmpty() const { return view_.empty(); }
  virtual int RecordCount() const { return static_cast<int>(view_.size()); }
  virtual int RecNo() const { return view_.empty() ? 0 : current_ + 1; }   // 1-based; 0 when empty
  virtual void SetRecNo(int recNo);
  // Points the fields at row recNo (1-based) of the view while fn runs, without
  // moving or notifying; for grids painting other rows.
  virtual void InspectRow(int recNo, const std::function<void()>& fn);

  // Bookmarks.
  virtual TBookmark GetBookmark() const;
  virtual void GotoBookmark(TBookmark bookmark);   // raises "Record not found" when it is not in the view
  virtual bool BookmarkValid(TBookmark bookmark) const;

  // Expression filter.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text);      // parsed at once on an open dataset
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool value);                 // moves to the first row, even unchanged
  void SetFilterOptions(unsigned options);

  // Record filter. Dataset kinds that publish the event answer true.
  virtual bool HasRecordFilter() const { return false; }
  const TFilterRecordEvent& OnFilter() const { return onFilter_; }
  // An open dataset re-reads around the current row. Lanes, when given, lets
  // long re-reads test records on several threads (see TFilterLaneMaker).
  void SetOnFilter(TFilterRecordEvent event, TFilterLaneMaker lanes = {});
  TwwOnFilterOptions OnFilterOptions() const { return onFilterOptions_; }
  void SetOnFilterOptions(TwwOnFilterOptions options);
  // True while the record filter's event runs.
  bool InFilterCallback() const { return inFilter_; }

  // Re-reads the rows, keeping the current record when it still shows.
  void Refresh();

  // Controls.
  void DisableControls();
  void EnableControls();    // a pending change is sent once, as deDataSetChange

  // The record under test, for fields; nullptr when there is none.
  const uint8_t* ActiveRecord() const {
    if (lanes_) [[unlikely]] return LaneRecordBytes(0, UINT32_MAX);
    if (activeRecord_ && activeRecord_ == partial_) RevealRecordBytes(0, UINT32_MAX);
    return activeRecord_;
  }
  // A number that no other set of fields of any dataset has had: it changes
  // each time the dataset opens (and is 0 while it is closed), so a caller that
  // holds on to fields can tell with one comparison whether they still stand.
  uint64_t FieldsGeneration() const { return fieldsGeneration_; }

protected:
  // Kinds of dataset supply these.
  struct OpenResult {
    std::vector<std::unique_ptr<TField>> fields;
  };
  virtual void InternalOpen(OpenResult& result) = 0;   // raises on failure
  virtual void InternalClose() = 0;
  virtual uint32_t PhysicalRecordCount() const = 0;
  // A record, for a look that ends before the next call: the re-read's record
  // under test, or a row InspectRow points at.
  virtual const uint8_t* PhysicalRecord(uint32_t index) const = 0;
  // The current record: what it returns stays valid until its next call, or
  // until the dataset closes, whatever PhysicalRecord is asked in between.
  // Datasets whose records stay where they are need not override it.
  virtual const uint8_t* CurrentRecord(uint32_t index) const { return PhysicalRecord(index); }
  // Where the records lie, for the re-read to address them without a call
  // each: side by side from Base, Stride bytes apart, or listed in Table.
  // Neither (the default): PhysicalRecord is asked.
  struct TRecordAddressing {
    const uint8_t* Base = nullptr;
    size_t Stride = 0;
    const uint8_t* const* Table = nullptr;
    const uint8_t* At(const TDataSet& owner, uint32_t index) const {
      if (Table) return Table[index];
      if (Base) return Base + size_t(index) * Stride;
      return owner.PhysicalRecord(index);
    }
  };
  virtual TRecordAddressing RecordAddressing() const { return {}; }
  // Records that are made readable a part at a time (a protected table's are
  // decrypted): the re-read then makes readable only what its filters read.
  // ScanRecord gives a record of which nothing need be readable yet, for a
  // look that ends before its next call; RevealRecordBytes makes bytes of that
  // record readable, RevealRecordText a text up to its first 00 (returning its
  // length). Datasets that answer false to ScansInParts need none of them.
  virtual bool ScansInParts() const { return false; }
  virtual const uint8_t* ScanRecord(uint32_t index) const { return PhysicalRecord(index); }
  virtual void RevealRecordBytes(uint32_t, uint32_t) const {}
  virtual size_t RevealRecordText(uint32_t offset, uint32_t width) const;
  // A record the re-read will look at soon: its parts read so far may be fetched ahead.
  virtual void ScanAhead(uint32_t) const {}
  // A reader of records for one thread of a re-read that runs its record
  // filter on several (the event's lanes permitting); nullptr (the default):
  // re-reads run on one thread.
  virtual std::unique_ptr<TScanCursor> NewScanCursor() const { return nullptr; }
  // Columns of the fields an expression reads, one per field in the same
  // order: the re-read then tests the expression on them and reads no
  // record for it. None (the default): records are read.
  virtual std::vector<std::shared_ptr<const TFieldColumn>> FieldColumns(std::span<const TRecordBytes>) const {
    return {};
  }
  // The rows before filtering, in order (index order within a range).
  virtual void BaseOrder(std::vector<uint32_t>& order) = 0;
  // Whether BaseOrder gives every record in physical order (0, 1, 2, ...):
  // a re-read may then list only the rows it keeps.
  virtual bool BaseOrderIsPhysical() const { return false; }
  friend class TField;
  virtual std::span<const uint8_t> ReadBlob(const TField& field, const uint8_t* record) const = 0;

  // Re-reads the rows; keepCurrent keeps the current record when it still shows,
  // else the dataset moves to the first row. Raises what a filter raises, the old
  // rows kept.
  virtual void Rebuild(bool keepCurrent);
  // Whether the cursor stands at the start and at the end of the rows.
  struct TCursorEnds {
    bool Bof = false;
    bool Eof = false;
  };
  // For a dataset that streams its rows: the record under test with the cursor's
  // ends, and whether a record passes the expression filter and the record
  // filter (the event runs as in a re-read, and is not re-entered).
  void SetCursor(const uint8_t* record, TCursorEnds ends);
  bool RecordPasses(const uint8_t* record);
  void ChangeMade(TDataEvent event);
  int FindInView(uint32_t physical) const;   // row index or -1
  void MoveToRow(int row);                    // sets current, notifies
  void CheckActive() const;
  std::vector<uint32_t>& View() { return view_; }
  int CurrentRow() const { return current_; }

private:
  friend class TDataSource;
  void SetActiveRecordToCurrent();
  void Notify(TDataEvent event);

  bool active_ = false;
  std::vector<std::unique_ptr<TField>> fields_;
  uint64_t fieldsGeneration_ = 0;
  std::vector<uint32_t> view_;
  std::vector<uint32_t> order_;   // re-read scratch, kept so its memory is reused
  int current_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  const uint8_t* activeRecord_ = nullptr;
  // The record under test while only the parts of it that were read are
  // readable (see ScansInParts), else nullptr.
  const uint8_t* partial_ = nullptr;
  // The record under test with bytes [offset, offset + width) readable.
  const uint8_t* RecordBytes(uint32_t offset, uint32_t width) const {
    if (lanes_) [[unlikely]] return LaneRecordBytes(offset, width);
    if (activeRecord_ && activeRecord_ == partial_) RevealRecordBytes(offset, width);
    return activeRecord_;
  }
  // While a re-read runs on several threads (lanes_), every thread that reads
  // this dataset's fields is one of its lanes, and its record under test is
  // its lane's.
  struct TScanLane {
    const uint8_t* record = nullptr;
    TScanCursor* cursor = nullptr;
    bool partial = false;
  };
  static inline thread_local TScanLane* lane_ = nullptr;
  static const uint8_t* LaneRecordBytes(uint32_t offset, uint32_t width) {
    const TScanLane& lane = *lane_;
    if (lane.partial) lane.cursor->Reveal(offset, width);
    return lane.record;
  }
  bool lanes_ = false;
  // One thread of such a re-read: its reader, its event and its record under
  // test, which it writes for every record; a cache line of its own, so that
  // threads never write to a line another one reads.
  struct alignas(64) TLane {
    std::unique_ptr<TScanCursor> cursor;
    TFilterRecordEvent event;
    TScanLane state;
  };
  // The lanes for a re-read of count records; none when it runs on one thread.
  std::vector<TLane> MakeLanes(size_t count);
  // Runs the record filter's event (and the expression, when given) in the
  // lanes over the first count rows of order_, gathering the kept ones in
  // place. False when a record's test raised: order_ then holds anything.
  bool FilterInLanes(std::vector<TLane>& lanes, const filterexpr::FilterExpression* expression,
                     std::span<const TRecordBytes> reads, size_t count, size_t& kept);

  std::string filterText_;
  bool filtered_ = false;
  unsigned filterOptions_ = 0;
  std::shared_ptr<const filterexpr::FilterExpression> compiled_;

  TFilterRecordEvent onFilter_;
  TFilterLaneMaker onFilterLanes_;
  TwwOnFilterOptions onFilterOptions_;
  bool inFilter_ = false;

  int disableCount_ = 0;
  bool pendingChange_ = false;
  std::vector<TDataSource*> sources_;
};

// Connects controls to a dataset. Links get every event the dataset sends.
class TDataSource {
public:
  TDataSource() = default;
  virtual ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }

  using TDataLink = std::function<void(TDataEvent)>;
  int AddDataLink(TDataLink link);   // returns an id for RemoveDataLink
  void RemoveDataLink(int id);

  // The class library's events: row or data change, open/close.
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;

private:
  friend class TDataSet;
  void DataEvent(TDataEvent event);
  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  int nextId_ = 1;
  std::vector<std::pair<int, TDataLink>> links_;
};

class TwwDataSource : public TDataSource {};

// The reads a record filter makes of every record, inline.
inline std::span<const uint8_t> TField::RawBytes() const {
  const uint8_t* r = dataSet_->RecordBytes(storage_.offset, storage_.width);
  if (!r) return {};
  return {r + storage_.offset, storage_.width};
}

inline std::string_view TField::StoredText(bool& exact) const {
  exact = true;
  if (dataSet_->lanes_) [[unlikely]] {
    const TDataSet::TScanLane& lane = *TDataSet::lane_;
    if (lane.partial)
      return {reinterpret_cast<const char*>(lane.record + storage_.offset),
              lane.cursor->RevealText(storage_.offset, storage_.width)};
  }
  const uint8_t* r = dataSet_->activeRecord_;
  if (r && r == dataSet_->partial_)
    return {reinterpret_cast<const char*>(r + storage_.offset), dataSet_->RevealRecordText(storage_.offset, storage_.width)};
  exact = false;
  const auto raw = RawBytes();
  return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

inline std::string_view TField::TextBytes() const {
  if (type_ != ftString) return {};
  bool exact = false;
  return StoredText(exact);
}

inline std::string_view TField::AsStringView() const {
  if (type_ != ftString) return {};
  bool exact = false;
  const std::string_view v = StoredText(exact);
  if (exact || v.empty()) return v;
  const void* nul = std::memchr(v.data(), 0, v.size());
  return nul ? v.substr(0, size_t(static_cast<const char*>(nul) - v.data())) : v;
}

inline bool TField::TryGetInteger(int64_t& value) const {
  const uint8_t* r = dataSet_->RecordBytes(storage_.offset, storage_.width);
  if (r && intWidth_ == 2) return pdx::DecodeInt16(r + storage_.offset, value);
  if (r && intWidth_ == 4) return pdx::DecodeInt32(r + storage_.offset, value);
  return TryGetIntegerOfAnyStorage(value);
}

