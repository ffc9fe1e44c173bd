// The record matcher: decides, record by record, whether a record meets the
// criteria of a TwwFilterDialog. TwwDummyForm hosts the handler that becomes
// the dataset's OnFilter event.
//
// The criteria are prepared once when they are applied (fields resolved,
// terms split and case-folded, range ends converted and checked), so the
// per-record path only reads field values and compares; it allocates nothing.
// MatchRecordReference keeps the plain, unprepared reading of the rules as the
// yardstick the tests hold the prepared path against.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "Wwfltdlg.h"  // the owning component, read by the event host
#include "Wwfltmdl.h"

// One field value of the record under test.
struct TwwFieldValue {
  bool Null = true;
  // String and memo fields: the value itself. Other types: the value's text
  // (empty when null; "True"/"False" for a Boolean; dates in the short date
  // format, times in the long time format, a date-time as date, blank, time
  // with the time left out at midnight) when the read asked for text.
  // Valid until the next read from the same reader.
  std::string_view Text;
  int64_t Int = 0;       // integer types; 0 when null
  double Float = 0;      // float, currency and BCD; 0 when null
  TDateTime DateTime = 0;  // date, time and date-time; 0 when null
  bool Bool = false;
  // A string field's Text may be its stored bytes as far as they hold the
  // value (its whole width, or less where the record is read in parts), the
  // value ending at the first 00 byte or with them; readers that leave it
  // false give the value exactly.
  bool Padded = false;
};

// The record under test as the matcher reads it: the data layer's datasets
// are adapted to it, and tests and benchmarks use records of their own.
class TwwRecordReader {
public:
  virtual ~TwwRecordReader() = default;
  // Index of the first field whose FieldName equals Name without regard to
  // case, or -1.
  virtual int FindField(std::string_view Name) const = 0;
  // The field's DataType (ftAutoInc may be reported as such or as ftInteger).
  virtual TFieldType FieldType(int Field) const = 0;
  // Reads one field of the record under test. A memo field gives its whole
  // text in Text, whatever its length.
  virtual void ReadField(int Field, bool WantText, TwwFieldValue& Value) = 0;
  // ReadField with text, except that a string field may be given as its
  // stored bytes (Padded), which spares finding where the value ends.
  virtual void ReadText(int Field, TwwFieldValue& Value) { ReadField(Field, true, Value); }
  // The FieldName of the first field whose display label equals Label, "~"
  // read as a blank on both sides; empty when none.
  virtual AnsiString FieldNameFromDisplayLabel(const AnsiString& Label) const = 0;

  // Text conversions of range ends; false on text that does not convert.
  // The defaults are the data layer's (StrToInt64, StrToFloat, StrToDate,
  // StrToTime, StrToDateTime).
  virtual bool TextToInt(std::string_view Text, int64_t& Value) const;
  virtual bool TextToFloat(std::string_view Text, double& Value) const;
  virtual bool TextToDate(std::string_view Text, TDateTime& Value) const;
  virtual bool TextToTime(std::string_view Text, TDateTime& Value) const;
  virtual bool TextToDateTime(std::string_view Text, TDateTime& Value) const;
};

// The record under test of a data-layer dataset, as the matcher reads it.
// Bind it to the dataset before each record; reads allocate nothing for
// strings, memos, numbers, Booleans and dates (date-time texts longer than the
// small-string size and float texts may allocate).
class TwwDataSetReader final : public TwwRecordReader {
public:
  // Points the reader at DataSet. True when its fields are not the ones seen
  // last time (another dataset, or the dataset was reopened), so prepared
  // criteria must be prepared again.
  bool Bind(TDataSet& DataSet) {
    if (BoundTo(DataSet)) return false;
    Rebind(DataSet);
    return true;
  }
  // Whether the reader reads DataSet's fields as they stand. Every opening of
  // a dataset makes new fields, which may land at the old addresses: its
  // fields generation tells them apart.
  bool BoundTo(const TDataSet& DataSet) const {
    return FDataSet == &DataSet && FGeneration != 0 && FGeneration == DataSet.FieldsGeneration();
  }
  TDataSet* DataSet() const { return FDataSet; }

  int FindField(std::string_view Name) const override;
  TFieldType FieldType(int Field) const override;
  void ReadField(int Field, bool WantText, TwwFieldValue& Value) override;
  // Inline: criteria of several terms read every record through it.
  void ReadText(int Field, TwwFieldValue& Value) override {
    const TField& f = *FFields[size_t(Field)].Field;
    if (f.DataType() != ftString) return ReadField(Field, true, Value);
    // The stored bytes as they stand: the value ends at their first 00 byte or
    // with them, and a string whose first byte is 00 is null.
    Clear(Value);
    Value.Text = StoredText(Field);
    Value.Null = Value.Text.empty() || Value.Text[0] == '\0';
    Value.Padded = true;
  }
  AnsiString FieldNameFromDisplayLabel(const AnsiString& Label) const override;

  // A string field of the record under test as far as its stored bytes hold
  // the value (see TField::TextBytes): its whole width where the record is
  // readable whole, else the value alone, so that a protected record is
  // decrypted only up to the value's end; empty when there is no record.
  std::string_view StoredText(int Field) const { return FFields[size_t(Field)].Field->TextBytes(); }
  // An integer field of the record under test; 0 when null.
  int64_t StoredInteger(int Field) const {
    int64_t value = 0;
    if (!FFields[size_t(Field)].Field->TryGetInteger(value)) value = 0;
    return value;
  }

private:
  // Member by member: a whole new value stored at once and then patched would
  // be read back through a store the processor cannot forward.
  static void Clear(TwwFieldValue& Value) {
    Value.Null = true;
    Value.Text = {};
    Value.Int = 0;
    Value.Float = 0;
    Value.DateTime = 0;
    Value.Bool = false;
    Value.Padded = false;
  }
  void Rebind(TDataSet& DataSet);
  struct Bound {
    TField* Field;
    TFieldType Type;
    std::string Name;
  };
  TDataSet* FDataSet = nullptr;
  uint64_t FGeneration = 0;   // the dataset's fields generation when bound
  std::vector<Bound> FFields;
  std::string FText;     // text of a non-string value, reused
  char FNumber[32] = {};
};

// The criteria made ready for one dataset.
class TwwPreparedCriteria {
public:
  // Resolves every criterion's field in Record (filling an empty FieldName
  // from DisplayLabel), splits and case-folds the terms and converts the range
  // ends. False, with Error set, when a field is missing or a range end does
  // not convert (see ConvertRangeEnd); the old state is kept then.
  bool Prepare(TwwFieldInfoList& Criteria, const TwwFieldOperators& Operators,
               const TwwRecordReader& Record, AnsiString& Error);
  // True when every criterion accepts the record under test. Allocates nothing.
  bool Match(TwwRecordReader& Record) const;
  // The same over a dataset's record, its field reads made without virtual calls.
  bool Match(TwwDataSetReader& Record) const;
  bool Empty() const { return FCriteria.empty(); }

  enum class TKind : uint8_t { Text, Memo, RangeString, RangeInt, RangeBool, RangeFloat, RangeDate, Pass };
  enum class TStored : uint8_t { None, OneTerm, RangeString, RangeInt };
  struct Term {
    AnsiString Text;      // case-folded when the criterion ignores case
    bool IsNullWord = false;
    // The term as a value's bytes OR-ed with Bits must read to compare equal:
    // Bits is 0x20 at a letter of a case-blind term, else 0; both zero-filled
    // to a multiple of sixteen bytes.
    AnsiString Want, Bits;
  };
  struct Criterion {
    int Field = -1;
    TKind Kind = TKind::Pass;
    TwwFilterMatchType MatchType = fdMatchStart;
    bool FoldCase = false;
    bool Invert = false;       // NonMatching on a value criterion
    bool OrMode = false;
    std::vector<Term> Terms;
    bool HasMin = false, HasMax = false;
    AnsiString MinText, MaxText;
    int64_t MinInt = 0, MaxInt = 0;
    double MinFloat = 0, MaxFloat = 0;
    // Start, exact or anywhere text terms, or string range ends, none holding a
    // 00 byte: a stored string can be tested without finding its end first.
    bool PaddedTerms = false;
    // How a dataset's record is tested on its stored bytes, without reading
    // the value first: a string field with one term (not the null word) or a
    // range, or an integer field with a range. None: the test for every reader.
    TStored Stored = TStored::None;
  };
  const std::vector<Criterion>& Criteria() const { return FCriteria; }

private:
  template <class TReader>
  bool MatchWith(TReader& Record) const;
  std::vector<Criterion> FCriteria;
};

// A range end as a range on a field of Type compares it: integer types take
// an integer of 32 bits (an end past the field's own bounds compares with
// every value), Booleans "True" or "False" in any case (False before True,
// Value 0 and 1), floats, currency and BCD a number, dates and times the data
// layer's date and time texts (Value the date and time). False when the end
// does not convert; the matcher refuses such an end. Any text does for a
// string range, and for a type whose range passes every record (Value 0).
bool ConvertRangeEnd(TFieldType Type, std::string_view Text, double& Value);
inline bool RangeEndConverts(TFieldType Type, std::string_view Text) {
  double value = 0;
  return ConvertRangeEnd(Type, Text, value);
}

// The plain reading of the matching rules: the criterion text is scanned, the
// value upper-cased and every range end converted afresh for each record.
// Throws Exception ("Field '%s' not found", conversion errors) as it goes.
bool MatchRecordReference(TwwFieldInfoList& Criteria, const TwwFieldOperators& Operators,
                          TwwRecordReader& Record);

// The event host owned by the filter component. Its FilterRecord is installed
// as the dataset's OnFilter; it is never shown.
class TwwDummyForm {
public:
  explicit TwwDummyForm(TwwFilterDialog* Owner);
  ~TwwDummyForm();
  TwwDummyForm(const TwwDummyForm&) = delete;
  TwwDummyForm& operator=(const TwwDummyForm&) = delete;

  // The OnFilter handler: Accept is true when every criterion accepts the
  // record under test of DataSet. Inline while the criteria stand prepared
  // for DataSet as it is; everything else is out of line.
  void FilterRecord(TDataSet* DataSet, bool& Accept) {
    if (DataSet && FFilterDialog && !FFailed && !FFilterDialog->Criteria().empty() && FReader.BoundTo(*DataSet) &&
        PreparedFor(DataSet)) {
      FDataSet = DataSet;
      try {
        Accept = FPrepared.Match(FReader);
      } catch (const std::exception& e) {
        ReportReadFailure(DataSet, e);
        Accept = false;
      }
      return;
    }
    FilterRecordAfresh(DataSet, Accept);
  }
  // The same over any record reader.
  bool FilterRecord(TwwRecordReader& Record, const void* Source = nullptr);
  // The OnFilter handler for one thread of a re-read of DataSet that tests
  // records on several: the criteria are prepared now, on the calling thread
  // (a failure is reported here, once, and no handler is made), and the
  // handler reads through a reader of its own. It lets a failed read raise,
  // for the re-read to test the records again through FilterRecord.
  TFilterRecordEvent LaneFilter(TDataSet& DataSet);

  // Prepares the owner's criteria for Record now. False after reporting the
  // error once.
  bool Prepare(const TwwRecordReader& Record, const void* Source);
  // Forgets the prepared state and any error, so the next record prepares afresh.
  void Invalidate();

  TwwFilterDialog* FFilterDialog = nullptr;
  TDataSet* FDataSet = nullptr;

private:
  // Whether the criteria in force are prepared for Source as they stand now.
  bool PreparedFor(const void* Source) const {
    return Source == FPreparedFor && FCriteriaGeneration == FFilterDialog->CriteriaGeneration() &&
           FOperatorsGeneration == FFilterDialog->FieldOperators().Generation();
  }
  // Binds the reader to DataSet and prepares the criteria for it unless they
  // stand prepared for it as it is: whether they can be used (a failure of
  // preparation is reported once).
  bool ReadyFor(TDataSet& DataSet);
  [[gnu::noinline]] void FilterRecordAfresh(TDataSet* DataSet, bool& Accept);
  [[gnu::noinline]] void ReportReadFailure(TDataSet* DataSet, const std::exception& Error);
  TwwPreparedCriteria FPrepared;
  TwwDataSetReader FReader;
  const void* FPreparedFor = nullptr;   // the dataset (or reader) prepared for
  uint64_t FCriteriaGeneration = ~uint64_t(0);
  uint64_t FOperatorsGeneration = ~uint64_t(0);
  bool FFailed = false;                 // preparation failed; reported once
};
