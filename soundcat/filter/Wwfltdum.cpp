#include "Wwfltdum.h"

#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// Text conversions of range ends: the data layer's, with its conversion errors
// turned into a plain "does not convert".

bool TwwRecordReader::TextToInt(std::string_view Text, int64_t& Value) const {
  return TryStrToInt64(Text, Value);
}

bool TwwRecordReader::TextToFloat(std::string_view Text, double& Value) const {
  return TryStrToFloat(Text, Value);
}

template <class F>
static bool TryConvert(F convert, std::string_view Text, TDateTime& Value) {
  try {
    Value = convert(Text);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool TwwRecordReader::TextToDate(std::string_view Text, TDateTime& Value) const {
  return TryConvert(StrToDate, Text, Value);
}
bool TwwRecordReader::TextToTime(std::string_view Text, TDateTime& Value) const {
  return TryConvert(StrToTime, Text, Value);
}
bool TwwRecordReader::TextToDateTime(std::string_view Text, TDateTime& Value) const {
  return TryConvert(StrToDateTime, Text, Value);
}

// ---------------------------------------------------------------------------
// The record under test of a dataset

void TwwDataSetReader::Rebind(TDataSet& DataSet) {
  FDataSet = &DataSet;
  FGeneration = DataSet.FieldsGeneration();
  FFields.clear();
  const int n = DataSet.FieldCount();
  for (int i = 0; i < n; ++i) {
    TField& f = DataSet.Fields(i);
    FFields.push_back({&f, f.DataType(), f.FieldName()});
  }
}

int TwwDataSetReader::FindField(std::string_view Name) const {
  for (size_t i = 0; i < FFields.size(); ++i)
    if (SameTextAscii(FFields[i].Name, Name)) return int(i);
  return -1;
}

TFieldType TwwDataSetReader::FieldType(int Field) const {
  return FFields[size_t(Field)].Type;
}

AnsiString TwwDataSetReader::FieldNameFromDisplayLabel(const AnsiString& Label) const {
  return ::FieldNameFromDisplayLabel(FDataSet, Label);
}

void TwwDataSetReader::ReadField(int Field, bool WantText, TwwFieldValue& Value) {
  const TField& f = *FFields[size_t(Field)].Field;
  Clear(Value);
  switch (f.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      // An integer reads as null exactly when it cannot be read.
      Value.Null = !f.TryGetInteger(Value.Int);
      if (Value.Null) Value.Int = 0;
      if (WantText && !Value.Null) {
        auto r = std::to_chars(FNumber, FNumber + sizeof FNumber, Value.Int);
        Value.Text = std::string_view(FNumber, size_t(r.ptr - FNumber));
      }
      return;
    case ftString:
      // An all-zero string is null and reads as empty: one scan decides both.
      Value.Text = f.AsStringView();
      Value.Null = Value.Text.empty();
      return;
    case ftMemo: {
      std::span<const uint8_t> bytes = f.BlobView();
      Value.Text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      Value.Null = bytes.empty();
      return;
    }
    default:
      Value.Null = f.IsNull();
      break;
  }
  switch (f.DataType()) {
    case ftBoolean:
      Value.Bool = !Value.Null && f.AsBoolean();
      if (WantText && !Value.Null) Value.Text = Value.Bool ? "True" : "False";
      return;
    case ftFloat:
    case ftCurrency:
      if (!Value.Null) Value.Float = f.AsFloat();
      if (WantText && !Value.Null) {
        FText.assign(FloatToStr(Value.Float));
        Value.Text = FText;
      }
      return;
    case ftBCD:
      // Its number for a range; its text stays the data layer's.
      if (!Value.Null && !f.TryGetFloat(Value.Float)) Value.Float = 0;
      if (WantText && !Value.Null) {
        FText = f.AsString();
        Value.Text = FText;
      }
      return;
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (!Value.Null) Value.DateTime = f.AsDateTime();
      if (WantText && !Value.Null) {
        // Assembled in the reused buffer from the short date and time texts,
        // as DateTimeToStr makes them, so no record read allocates.
        if (f.DataType() == ftTime) {
          FText.assign(TimeToStr(Value.DateTime));
        } else {
          FText.assign(DateToStr(Value.DateTime));
          int h = 0, n = 0, sec = 0, ms = 0;
          if (f.DataType() == ftDateTime) DecodeTime(Value.DateTime, h, n, sec, ms);
          if (h || n || sec || ms) {
            FText += ' ';
            FText += TimeToStr(Value.DateTime);
          }
        }
        Value.Text = FText;
      }
      return;
    default:
      if (WantText && !Value.Null) {
        FText = f.AsString();
        Value.Text = FText;
      }
      return;
  }
}

// ---------------------------------------------------------------------------
// Comparisons of the prepared path. A case-blind criterion holds its terms
// upper-cased already, so only the value's bytes are folded, on the fly.

namespace {

constexpr std::array<unsigned char, 256> MakeFoldTable() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[size_t(i)] = (i >= 'a' && i <= 'z') ? (unsigned char)(i - 32) : (unsigned char)i;
  return t;
}
constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

inline bool EqualFolded(const char* v, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (kFold[(unsigned char)v[i]] != (unsigned char)t[i]) return false;
  return true;
}

inline bool Equal(const char* v, const char* t, size_t n, bool fold) {
  // memcmp is not given the null pointer of an empty view.
  return n == 0 || (fold ? EqualFolded(v, t, n) : std::memcmp(v, t, n) == 0);
}

// Whether v begins with the term's bytes, folded as its criterion says.
// Sixteen bytes at a time when v is long enough to read them.
inline bool BeginsWithTerm(std::string_view v, const TwwPreparedCriteria::Term& term, bool fold) {
  const size_t n = term.Text.size();
  if (v.size() < n) return false;
#if defined(__SSE2__)
  if (v.size() >= term.Want.size()) {
    for (size_t i = 0; i < n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + i));
      const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(term.Want.data() + i));
      const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(term.Bits.data() + i));
      const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, bits), want)));
      const unsigned need = n - i >= 16 ? 0xFFFFu : (1u << (n - i)) - 1;
      if ((same & need) != need) return false;
    }
    return true;
  }
#endif
  return Equal(v.data(), term.Text.data(), n, fold);
}

// The first occurrence of t in v (t not empty), or npos. nulEnds: v is a
// string field's stored bytes, its value ending at the first 00 byte (t holds
// none) or with them, and the search stops there.
size_t FindTerm(std::string_view v, std::string_view t, bool fold, bool nulEnds) {
  const size_t n = t.size();
  if (n > v.size()) return std::string_view::npos;
  if (!fold && !nulEnds) return v.find(t);
  const char* p = v.data();
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 2) {
    // Sixteen places at a time, kept only where both the term's first and its
    // last byte fit. Folding, a letter is compared with 0x20 OR-ed in (which
    // folds exactly the two cases of that letter), any other byte as it is.
    // The loads read v[i..i+n+15), so the vector loop runs while that lies
    // inside v; a 00 byte in the block ends the search at that place.
    auto lane = [fold](unsigned char c, __m128i& want, __m128i& bit) {
      const bool letter = fold && c >= 'A' && c <= 'Z';
      want = _mm_set1_epi8(char(letter ? (c | 0x20) : c));
      bit = _mm_set1_epi8(letter ? 0x20 : 0);
    };
    __m128i wantFirst, bitFirst, wantLast, bitLast;
    lane((unsigned char)t[0], wantFirst, bitFirst);
    lane((unsigned char)t[n - 1], wantLast, bitLast);
    const __m128i zero = _mm_setzero_si128();
    while (i + n <= v.size() && v.size() >= n + 15) {
      // The places at..at+15; the last block ends where v does, overlapping
      // the one before, and leaves out the places that one tested.
      const bool last = i + n + 15 > v.size();
      const size_t at = last ? v.size() - n - 15 : i;
      const unsigned keep = 0xFFFFu << (i - at);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + n - 1));
      const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, bitFirst), wantFirst),
                                        _mm_cmpeq_epi8(_mm_or_si128(b, bitLast), wantLast));
      unsigned mask = unsigned(_mm_movemask_epi8(hit)) & keep;
      const unsigned nul = nulEnds ? unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) & keep : 0;
      // Only places before the 00 byte: a match running over it fails the
      // full comparison, as the term holds no 00 byte.
      if (nul) mask &= (1u << __builtin_ctz(nul)) - 1;
      while (mask) {
        const size_t place = at + size_t(__builtin_ctz(mask));
        if (Equal(p + place, t.data(), n, fold)) return place;
        mask &= mask - 1;
      }
      if (nul || last) return std::string_view::npos;
      i += 16;
    }
  }
#endif
  const unsigned char first = (unsigned char)t[0];
  for (; i + n <= v.size(); ++i) {
    if (nulEnds && p[i] == '\0') return std::string_view::npos;
    const unsigned char c = fold ? kFold[(unsigned char)p[i]] : (unsigned char)p[i];
    if (c == first && Equal(p + i + 1, t.data() + 1, n - 1, fold)) return i;
  }
  return std::string_view::npos;
}

// The outcome of one term: decided true, decided false, or no test made.
enum class TermResult { Fail, Pass, NoTest };

// What a value under test is: text of its own length, a memo's text, or a
// string field's stored bytes, the value ending at their first 00 byte (never
// in the term) or with them; the last only for a match from the start, an exact one
// or one anywhere.
enum class TValueForm { Text, Memo, StoredWidth };

inline TermResult TestTerm(TwwFilterMatchType match, TValueForm form, const TwwPreparedCriteria::Term& term,
                           std::string_view v, bool fold) {
  const std::string_view t = term.Text;
  const bool memo = form == TValueForm::Memo, padded = form == TValueForm::StoredWidth;
  if (match == fdMatchRange || match == fdMatchNone || (memo && match == fdMatchEnd))
    return TermResult::NoTest;
  if (term.IsNullWord && v.empty()) return TermResult::Pass;
  bool ok = false;
  switch (match) {
    case fdMatchStart:
      ok = !t.empty() && BeginsWithTerm(v, term, fold);
      break;
    case fdMatchAny:
      ok = !t.empty() && FindTerm(v, t, fold, padded) != std::string_view::npos;
      break;
    case fdMatchExact:
      // An empty term equals an empty value, except in a memo where an empty
      // term never occurs.
      if (padded)
        ok = BeginsWithTerm(v, term, fold) && (v.size() == t.size() || v[t.size()] == '\0');
      else
        ok = v.size() == t.size() && (!memo || !t.empty()) && BeginsWithTerm(v, term, fold);
      break;
    case fdMatchEnd:
      ok = !t.empty() && FindTerm(v, t, fold, false) == v.size() - t.size() && v.size() >= t.size();
      break;
    default:
      break;
  }
  return ok ? TermResult::Pass : TermResult::Fail;
}

// The data layer's conversions, with no record to read.
class TPlainConversions final : public TwwRecordReader {
public:
  int FindField(std::string_view) const override { return -1; }
  TFieldType FieldType(int) const override { return ftUnknown; }
  void ReadField(int, bool, TwwFieldValue&) override {}
  AnsiString FieldNameFromDisplayLabel(const AnsiString&) const override { return {}; }
};

// A range end converted for a field of the type, as a range compares it: an
// integer within 32 bits, a Boolean word as 0 or 1, a number, or a date and
// time. False when it does not convert; What then names the kind of value
// the end should have been. Ends of other types compare as they stand (a
// string) or not at all, and convert to 0.
bool ConvertEnd(const TwwRecordReader& Record, TFieldType Type, std::string_view Text, int64_t& Int,
                double& Float, const char*& What) {
  Int = 0;
  Float = 0;
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      What = "integer";
      // An end past the field type's own bounds still compares with every value.
      if (!Record.TextToInt(Text, Int) || Int < INT32_MIN || Int > INT32_MAX) return false;
      Float = double(Int);
      return true;
    case ftBoolean:
      What = "boolean";
      Int = SameTextAscii(Text, "True") ? 1 : 0;
      Float = double(Int);
      return Int == 1 || SameTextAscii(Text, "False");
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      What = "floating point";
      return Record.TextToFloat(Text, Float);
    case ftDate:
      What = "date";
      return Record.TextToDate(Text, Float);
    case ftTime:
      What = "time";
      return Record.TextToTime(Text, Float);
    case ftDateTime:
      What = "date and time";
      return Record.TextToDateTime(Text, Float);
    default:
      What = "";
      return true;
  }
}

}  // namespace

bool ConvertRangeEnd(TFieldType Type, std::string_view Text, double& Value) {
  int64_t i = 0;
  const char* what = "";
  return ConvertEnd(TPlainConversions(), Type, Text, i, Value, what);
}

// ---------------------------------------------------------------------------
// Preparing

// The test a criterion can make on a dataset record's stored bytes, if any.
static TwwPreparedCriteria::TStored StoredTest(const TwwPreparedCriteria::Criterion& c, TFieldType type) {
  using TKind = TwwPreparedCriteria::TKind;
  using TStored = TwwPreparedCriteria::TStored;
  if (c.Kind == TKind::RangeInt) return TStored::RangeInt;
  if (type != ftString || !c.PaddedTerms) return TStored::None;
  if (c.Kind == TKind::RangeString) return TStored::RangeString;
  // One term decides alone, whether the criterion ors or ands its terms.
  // (PaddedTerms holds only for start, exact and anywhere matches.)
  if (c.Kind != TKind::Text || c.Terms.size() != 1 || c.Terms[0].IsNullWord) return TStored::None;
  return TStored::OneTerm;
}

bool TwwPreparedCriteria::Prepare(TwwFieldInfoList& Criteria, const TwwFieldOperators& Operators,
                                  const TwwRecordReader& Record, AnsiString& Error) {
  std::vector<Criterion> out;
  out.reserve(Criteria.size());
  for (auto& info : Criteria) {
    if (info->FieldName.empty()) info->FieldName = Record.FieldNameFromDisplayLabel(info->DisplayLabel);
    Criterion c;
    c.Field = Record.FindField(info->FieldName);
    if (c.Field < 0) {
      Error = Format("Field '%s' not found", {info->FieldName});
      return false;
    }
    const TFieldType type = Record.FieldType(c.Field);
    c.MatchType = info->MatchType;
    c.FoldCase = !info->CaseSensitive;
    c.Invert = info->NonMatching && info->MatchType != fdMatchRange;
    if (type == ftMemo) {
      c.Kind = info->MatchType == fdMatchRange ? TKind::Pass : TKind::Memo;
    } else if (info->MatchType != fdMatchRange) {
      c.Kind = TKind::Text;
    } else {
      c.HasMin = !info->MinValue.empty();
      c.HasMax = !info->MaxValue.empty();
      switch (type) {
        case ftString:
          c.Kind = TKind::RangeString;
          c.MinText = info->MinValue;
          c.MaxText = info->MaxValue;
          c.PaddedTerms = c.MinText.find('\0') == AnsiString::npos && c.MaxText.find('\0') == AnsiString::npos;
          break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
          c.Kind = TKind::RangeInt;
          break;
        case ftBoolean:
          c.Kind = TKind::RangeBool;
          break;
        case ftFloat:
        case ftCurrency:
        case ftBCD:
          c.Kind = TKind::RangeFloat;
          break;
        case ftDate:
        case ftTime:
        case ftDateTime:
          c.Kind = TKind::RangeDate;
          break;
        default:
          c.Kind = TKind::Pass;  // a range on any other type passes every record
          break;
      }
      const AnsiString* ends[2] = {&info->MinValue, &info->MaxValue};
      int64_t* ints[2] = {&c.MinInt, &c.MaxInt};
      double* floats[2] = {&c.MinFloat, &c.MaxFloat};
      for (int e = 0; e < 2 && c.Kind != TKind::RangeString && c.Kind != TKind::Pass; ++e) {
        const char* what = "";
        if (ends[e]->empty() || ConvertEnd(Record, type, *ends[e], *ints[e], *floats[e], what)) continue;
        Error = Format("'%s' is not a valid %s value", {*ends[e], std::string(what)});
        return false;
      }
    }
    if (c.Kind == TKind::Text || c.Kind == TKind::Memo) {
      TwwParsedCriterion parsed = ParseCriterionText(info->FilterValue, Operators, c.FoldCase);
      c.OrMode = parsed.OrMode;
      for (AnsiString& t : parsed.Terms) {
        Term term;
        term.IsNullWord = SameTextAscii(t, Operators.NullChar());
        term.Text = std::move(t);
        const size_t padded = (term.Text.size() + 15) / 16 * 16;
        term.Want.assign(padded, '\0');
        term.Bits.assign(padded, '\0');
        for (size_t i = 0; i < term.Text.size(); ++i) {
          const unsigned char ch = (unsigned char)term.Text[i];
          const bool letter = c.FoldCase && ch >= 'A' && ch <= 'Z';
          term.Want[i] = char(letter ? (ch | 0x20) : ch);
          term.Bits[i] = char(letter ? 0x20 : 0);
        }
        c.Terms.push_back(std::move(term));
      }
      c.PaddedTerms = c.Kind == TKind::Text &&
                      (c.MatchType == fdMatchStart || c.MatchType == fdMatchExact || c.MatchType == fdMatchAny) &&
                      std::none_of(c.Terms.begin(), c.Terms.end(),
                                   [](const Term& t) { return t.Text.find('\0') != AnsiString::npos; });
    }
    c.Stored = StoredTest(c, type);
    out.push_back(std::move(c));
  }
  FCriteria = std::move(out);
  return true;
}

// ---------------------------------------------------------------------------
// Matching one record: the hot path

bool TwwPreparedCriteria::Match(TwwRecordReader& Record) const { return MatchWith(Record); }

bool TwwPreparedCriteria::Match(TwwDataSetReader& Record) const { return MatchWith(Record); }

// A string field's stored bytes v, its value ending at the first 00 byte or
// with them, against b (which holds none) as the two strings compare: below,
// equal or above zero. The first difference decides, a 00 byte ending the
// value below any byte of b; the lengths decide the rest.
inline int ComparePadded(std::string_view v, std::string_view b) {
  const size_t n = std::min(v.size(), b.size());
  if (n != 0) {
    const int r = std::memcmp(v.data(), b.data(), n);
    if (r != 0) return r;
  }
  if (b.size() < v.size()) return v[b.size()] == '\0' ? 0 : 1;
  return v.size() == b.size() ? 0 : -1;
}

// Most records pass or fail unpredictably: the ends of a range are tested
// without branches, and the last criterion's verdict is returned as it stands.
inline bool OutsideRange(const TwwPreparedCriteria::Criterion& c, bool below, bool above) {
  return ((unsigned(c.HasMin) & unsigned(below)) | (unsigned(c.HasMax) & unsigned(above))) != 0;
}

// One criterion's verdict on the record under test, before NonMatching.
template <class TReader>
inline bool TestCriterion(const TwwPreparedCriteria::Criterion& c, TReader& Record, TwwFieldValue& value) {
  using TKind = TwwPreparedCriteria::TKind;
  using Term = TwwPreparedCriteria::Term;
  bool accept = true;
  switch (c.Kind) {
    case TKind::Pass:
      accept = true;
      break;
    case TKind::Text:
    case TKind::Memo: {
      Record.ReadText(c.Field, value);
      std::string_view v = value.Null ? std::string_view() : value.Text;
      // A match from the start, an exact one or one anywhere needs no
      // search for the end of a stored string first: the term's own length
      // decides, or the search for the term stops at the end.
      TValueForm form = c.Kind == TKind::Memo ? TValueForm::Memo : TValueForm::Text;
      if (value.Padded && !value.Null) {
        if (c.PaddedTerms) {
          form = TValueForm::StoredWidth;
        } else {
          const void* end = std::memchr(v.data(), 0, v.size());
          if (end) v = v.substr(0, size_t(static_cast<const char*>(end) - v.data()));
        }
      }
      accept = !c.OrMode;
      for (const Term& term : c.Terms) {
        TermResult r = TestTerm(c.MatchType, form, term, v, c.FoldCase);
        if (r == TermResult::NoTest) continue;
        if (c.OrMode && r == TermResult::Pass) {
          accept = true;
          break;
        }
        if (!c.OrMode && r == TermResult::Fail) {
          accept = false;
          break;
        }
      }
      break;
    }
    case TKind::RangeString: {
      Record.ReadField(c.Field, false, value);
      const std::string_view v = value.Null ? std::string_view() : value.Text;
      accept = !OutsideRange(c, v < std::string_view(c.MinText), v > std::string_view(c.MaxText));
      break;
    }
    case TKind::RangeInt:
      Record.ReadField(c.Field, false, value);
      accept = !OutsideRange(c, value.Int < c.MinInt, value.Int > c.MaxInt);
      break;
    case TKind::RangeBool:
      // False before True; a null value reads as False.
      Record.ReadField(c.Field, false, value);
      accept = !OutsideRange(c, int64_t(value.Bool) < c.MinInt, int64_t(value.Bool) > c.MaxInt);
      break;
    case TKind::RangeFloat:
      Record.ReadField(c.Field, false, value);
      accept = !OutsideRange(c, value.Float < c.MinFloat, value.Float > c.MaxFloat);
      break;
    case TKind::RangeDate:
      Record.ReadField(c.Field, false, value);
      accept = !OutsideRange(c, value.DateTime < c.MinFloat, value.DateTime > c.MaxFloat);
      break;
  }
  return accept;
}

// The same on a dataset record's stored bytes.
inline bool TestStored(const TwwPreparedCriteria::Criterion& c, const TwwDataSetReader& Record) {
  using TStored = TwwPreparedCriteria::TStored;
  if (c.Stored == TStored::RangeInt) {
    const int64_t v = Record.StoredInteger(c.Field);
    return !OutsideRange(c, v < c.MinInt, v > c.MaxInt);
  }
  const std::string_view raw = Record.StoredText(c.Field);
  switch (c.Stored) {
    case TStored::RangeString:
      return !OutsideRange(c, ComparePadded(raw, c.MinText) < 0, ComparePadded(raw, c.MaxText) > 0);
    case TStored::OneTerm:
      return TestTerm(c.MatchType, TValueForm::StoredWidth, c.Terms[0], raw, c.FoldCase) == TermResult::Pass;
    default:
      return true;
  }
}

template <class TReader>
bool TwwPreparedCriteria::MatchWith(TReader& Record) const {
  TwwFieldValue value;
  for (const Criterion& c : FCriteria) {
    bool accept;
    if constexpr (std::is_same_v<TReader, TwwDataSetReader>)
      accept = c.Stored != TStored::None ? TestStored(c, Record) : TestCriterion(c, Record, value);
    else
      accept = TestCriterion(c, Record, value);
    accept ^= c.Invert;
    if (&c == &FCriteria.back()) return accept;
    if (!accept) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The plain reading, kept as the reference the prepared path is tested against

namespace {

// Pos: the 1-based place of the first occurrence of t in v; 0 when t is empty
// or does not occur.
size_t Pos(const std::string& t, const std::string& v) {
  if (t.empty()) return 0;
  size_t p = v.find(t);
  return p == std::string::npos ? 0 : p + 1;
}

bool IsNullTerm(const std::string& term, const std::string& valueText, const std::string& nullWord) {
  return valueText.empty() && SameTextAscii(term, nullWord);
}

int64_t ReferenceInt(const TwwRecordReader& r, const std::string& text) {
  int64_t v = 0;
  if (!r.TextToInt(text, v) || v < INT32_MIN || v > INT32_MAX)
    throw EConvertError(Format("'%s' is not a valid integer value", {text}));
  return v;
}

double ReferenceFloat(const TwwRecordReader& r, const std::string& text) {
  double v = 0;
  if (!r.TextToFloat(text, v)) throw EConvertError(Format("'%s' is not a valid floating point value", {text}));
  return v;
}

double ReferenceDate(const TwwRecordReader& r, TFieldType type, const std::string& text) {
  double v = 0;
  bool ok = type == ftDate ? r.TextToDate(text, v) : type == ftTime ? r.TextToTime(text, v) : r.TextToDateTime(text, v);
  if (!ok) throw EConvertError(Format("'%s' is not a valid date and time", {text}));
  return v;
}

bool ReferenceRange(TwwFieldInfo& info, int field, TFieldType type, TwwRecordReader& r) {
  TwwFieldValue value;
  bool fails = false;
  for (int end = 0; end < 2 && !fails; ++end) {
    const std::string& bound = end == 0 ? info.MinValue : info.MaxValue;
    if (bound.empty()) continue;
    r.ReadField(field, false, value);  // read afresh for each end
    int cmp = 0;
    switch (type) {
      case ftString: {
        std::string v = value.Null ? std::string() : std::string(value.Text);
        cmp = v < bound ? -1 : v > bound ? 1 : 0;
        break;
      }
      case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: {
        int64_t b = ReferenceInt(r, bound);
        cmp = value.Int < b ? -1 : value.Int > b ? 1 : 0;
        break;
      }
      case ftBoolean: {
        int b = SameTextAscii(bound, "True") ? 1 : SameTextAscii(bound, "False") ? 0 : -1;
        if (b < 0) throw EConvertError(Format("'%s' is not a valid boolean value", {bound}));
        cmp = int(value.Bool) - b;
        break;
      }
      case ftFloat: case ftCurrency: case ftBCD: {
        double b = ReferenceFloat(r, bound);
        cmp = value.Float < b ? -1 : value.Float > b ? 1 : 0;
        break;
      }
      case ftDate: case ftTime: case ftDateTime: {
        double b = ReferenceDate(r, type, bound);
        cmp = value.DateTime < b ? -1 : value.DateTime > b ? 1 : 0;
        break;
      }
      default:
        return true;
    }
    fails = end == 0 ? cmp < 0 : cmp > 0;
  }
  return !fails;
}

bool ReferenceCriterion(TwwFieldInfo& info, const TwwFieldOperators& ops, TwwRecordReader& r) {
  if (info.FieldName.empty()) info.FieldName = r.FieldNameFromDisplayLabel(info.DisplayLabel);
  const int field = r.FindField(info.FieldName);
  if (field < 0) throw Exception(Format("Field '%s' not found", {info.FieldName}));
  bool result = true;
  bool orFound = false, andFound = false;
  AnsiString opWord;
  if (info.MatchType != fdMatchRange) {
    FindSearchOperator(info.FilterValue, ops, orFound, andFound, opWord);
    if (orFound) result = false;
  }
  const TFieldType type = r.FieldType(field);
  const bool memo = type == ftMemo;
  if (!memo && info.MatchType == fdMatchRange) return ReferenceRange(info, field, type, r);

  TwwFieldValue value;
  r.ReadField(field, true, value);
  std::string v = value.Null ? std::string() : std::string(value.Text);
  std::string f = info.FilterValue;
  if (!info.CaseSensitive) {
    v = AsciiUpper(v);
    f = AsciiUpper(f);
  }
  const std::string nullText = memo ? (v.empty() ? "" : "not null") : v;
  int position = 1;
  AnsiString term;
  do {
    if (info.MatchType != fdMatchRange) NextSearchTerm(f, opWord, position, term);
    bool tested = true, ok = false;
    const bool isNull = IsNullTerm(term, nullText, ops.NullChar());
    switch (info.MatchType) {
      case fdMatchStart:
        ok = isNull || Pos(term, v) == 1;
        break;
      case fdMatchAny:
        ok = isNull || Pos(term, v) > 0;
        break;
      case fdMatchExact:
        ok = isNull || (memo ? (v.size() == term.size() && Pos(term, v) > 0) : term == v);
        break;
      case fdMatchEnd:
        if (memo) tested = false;
        else ok = isNull || (v.size() >= term.size() && Pos(term, v) == v.size() - term.size() + 1);
        break;
      default:
        tested = false;
        break;
    }
    if (tested) {
      if (orFound && ok) return true;
      if (!orFound && !ok) return false;
    }
  } while (position != -1 && info.MatchType != fdMatchRange);
  return result;
}

}  // namespace

bool MatchRecordReference(TwwFieldInfoList& Criteria, const TwwFieldOperators& Operators,
                          TwwRecordReader& Record) {
  for (auto& info : Criteria) {
    bool accept = ReferenceCriterion(*info, Operators, Record);
    if (info->NonMatching && info->MatchType != fdMatchRange) accept = !accept;
    if (!accept) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The event host

TwwDummyForm::TwwDummyForm(TwwFilterDialog* Owner) : FFilterDialog(Owner) {}

TwwDummyForm::~TwwDummyForm() = default;

void TwwDummyForm::Invalidate() {
  FPreparedFor = nullptr;
  FCriteriaGeneration = ~uint64_t(0);
  FOperatorsGeneration = ~uint64_t(0);
  FFailed = false;
}

bool TwwDummyForm::Prepare(const TwwRecordReader& Record, const void* Source) {
  FPreparedFor = Source;
  FCriteriaGeneration = FFilterDialog->CriteriaGeneration();
  FOperatorsGeneration = FFilterDialog->FieldOperators().Generation();
  AnsiString error;
  FFailed = !FPrepared.Prepare(FFilterDialog->FCriteria, FFilterDialog->FieldOperators(), Record, error);
  if (FFailed) wwfilter::ShowMessageBox(error, wwfilter::TMsgKind::Error);
  return !FFailed;
}

bool TwwDummyForm::FilterRecord(TwwRecordReader& Record, const void* Source) {
  if (!FFilterDialog || FFilterDialog->Criteria().empty()) return true;
  if (!PreparedFor(Source)) Prepare(Record, Source);
  if (FFailed) return false;
  return FPrepared.Match(Record);
}

bool TwwDummyForm::ReadyFor(TDataSet& DataSet) {
  if (FReader.Bind(DataSet) || !PreparedFor(&DataSet)) {
    Invalidate();
    Prepare(FReader, &DataSet);
  }
  return !FFailed;
}

void TwwDummyForm::FilterRecordAfresh(TDataSet* DataSet, bool& Accept) {
  Accept = true;
  FDataSet = DataSet;
  if (!DataSet || !FFilterDialog || FFilterDialog->Criteria().empty()) return;
  // A failure is reported once, when the criteria are prepared or when a read
  // first fails; the record callback itself never raises.
  try {
    Accept = ReadyFor(*DataSet) && FPrepared.Match(FReader);
  } catch (const std::exception& e) {
    ReportReadFailure(DataSet, e);
    Accept = false;
  }
}

TFilterRecordEvent TwwDummyForm::LaneFilter(TDataSet& DataSet) {
  FDataSet = &DataSet;
  if (!FFilterDialog || FFilterDialog->Criteria().empty()) return {};
  try {
    if (!ReadyFor(DataSet)) return {};
  } catch (const std::exception& e) {
    ReportReadFailure(&DataSet, e);
    return {};
  }
  auto reader = std::make_shared<TwwDataSetReader>();
  reader->Bind(DataSet);
  return [reader, prepared = &FPrepared](TDataSet&, bool& Accept) { Accept = prepared->Match(*reader); };
}

void TwwDummyForm::ReportReadFailure(TDataSet* DataSet, const std::exception& Error) {
  FFailed = true;
  FPreparedFor = DataSet;
  wwfilter::ShowMessageBox(Error.what(), wwfilter::TMsgKind::Error);
}
