// Fields, datasets, data sources and value holders.
#include "DB.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "FilterExpr.h"
#include "HostPath.h"
#include "ParadoxFile.h"
#include "Pieces.h"
#include "TextCompare.h"

namespace {

using pdx::iequals;

// Only spaces and tabs are trimmed, at both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The text goes into the message's single %s, and the call never returns.
[[noreturn]] void convertError(const char* fmt, std::string_view text) {
  throw EConvertError(Format(fmt, {std::string(text)}));
}

}  // namespace

const char* FieldTypeName(TFieldType type) {
  static const char* const names[] = {
      "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat", "ftCurrency",
      "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes", "ftAutoInc", "ftBlob", "ftMemo",
      "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary"};
  int i = static_cast<int>(type);
  // Names are indexed by the enum's value, and anything outside ftUnknown to ftTypedBinary gives
  // "ftUnknown".
  return i >= 0 && i <= static_cast<int>(ftTypedBinary) ? names[i] : "ftUnknown";
}

bool IsBlobFieldType(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo || type == ftParadoxOle ||
         type == ftDBaseOle || type == ftTypedBinary;
}

// ---- conversions ---------------------------------------------------------

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  // Fifteen significant digits are kept, and %G turns to an exponent only for very large or very
  // small magnitudes.
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s = buf;
  // "1.5E+20" -> "1.5E20", "1E-05" -> "1E-5".
  auto e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

std::string DateToStr(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  char buf[32];
  // Month, day and year are written without padding, in that order.
  std::snprintf(buf, sizeof buf, "%d/%d/%d", m, d, y);
  return buf;
}

std::string TimeToStr(TDateTime value) {
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  char buf[32];
  // Hours are unpadded, minutes and seconds have two digits, and milliseconds are dropped.
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", h, n, s);
  return buf;
}

std::string DateTimeToStr(TDateTime value) {
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  // A value exactly at midnight is shown as the date alone.
  if (h == 0 && n == 0 && s == 0 && ms == 0) return DateToStr(value);
  return DateToStr(value) + " " + TimeToStr(value);
}

// After trimming, a leading '$' reads the rest as hexadecimal, so "$FF" gives 255.
bool TryStrToInt64(std::string_view text, int64_t& out) {
  std::string t(trim(text));
  if (t.empty()) return false;
  const char* s = t.c_str();
  char* end = nullptr;
  errno = 0;
  long long v;
  if (s[0] == '$') v = std::strtoll(s + 1, &end, 16);
  else v = std::strtoll(s, &end, 10);
  // Fails on an overflow reported through errno, when no digits were read, when characters are
  // left over, or when a "$" has no digits after it.
  if (errno || end == s || *end != 0 || (s[0] == '$' && end == s + 1)) return false;
  out = v;
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) convertError("'%s' is not a valid integer value", text);
  return v;
}

bool TryStrToFloat(std::string_view text, double& out) {
  std::string t(trim(text));
  // Empty text fails. After that only digits, '.', signs and 'e'/'E' may appear, so strtod's other
  // forms such as "inf", "nan" or hexadecimal are refused before strtod sees them.
  if (t.empty()) return false;
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != 0) return false;
  out = v;
  return true;
}

double StrToFloat(std::string_view text) {
  double v;
  if (!TryStrToFloat(text, v)) convertError("'%s' is not a valid floating point value", text);
  return v;
}

namespace {

// Reads at most maxDigits digits from pos and leaves pos after them; returns false when not one
// digit is there.
bool readNumber(std::string_view s, size_t& pos, int& value, int maxDigits) {
  size_t start = pos;
  value = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && int(pos - start) < maxDigits)
    value = value * 10 + (s[pos++] - '0');
  return pos > start;
}

// A year given with one or two digits lies in the 100 years that begin 50
// years before the current one.
int windowedYear(int twoDigits) {
  // With a current year of 2030 the threshold is 1980: "85" gives 1985, while "75" gives 1975,
  // which is below it, and so becomes 2075.
  const int threshold = CurrentYear() - 50;
  int year = threshold / 100 * 100 + twoDigits;
  if (year < threshold) year += 100;
  return year;
}

// m/d/y (the year optional: then the current one), separated by "/", "-" or
// ".", or yyyy-mm-dd; blanks around it are allowed.
bool tryDate(std::string_view s, TDateTime& out) {
  s = trim(s);
  size_t pos = 0;
  int a, b, c = 0;
  // The first number may have four digits, so that yyyy-mm-dd can be told apart below.
  if (!readNumber(s, pos, a, 4) || pos >= s.size()) return false;
  char sep = s[pos];
  if (sep != '/' && sep != '-' && sep != '.') return false;
  ++pos;
  if (!readNumber(s, pos, b, 2)) return false;
  // With only two numbers, they are month and day in the current year.
  if (pos == s.size()) {
    if (a > 12) return false;
    return TryEncodeDate(CurrentYear(), a, b, out);
  }
  if (s[pos] != sep) return false;
  ++pos;
  const size_t yearAt = pos;
  // The year must end the text, and how many digits it had decides below whether it is windowed.
  if (!readNumber(s, pos, c, 4) || pos != s.size()) return false;
  int y, m, d;
  // The year comes first only with '-' separators and a first number above 31. With '/' or '.', a
  // four-digit first number is taken as a month and fails in TryEncodeDate. A year of one or two
  // digits is windowed, so "05" and "5" alike, while "0005" is year 5.
  if (sep == '-' && a > 31) { y = a; m = b; d = c; }   // yyyy-mm-dd
  else { m = a; d = b; y = pos - yearAt <= 2 ? windowedYear(c) : c; }
  return TryEncodeDate(y, m, d, out);
}

bool tryTime(std::string_view s, TDateTime& out) {
  s = trim(s);
  size_t pos = 0;
  int h, n = 0, sec = 0, ms = 0;
  // Hours and minutes are required; seconds, and a fraction of a second, are optional.
  if (!readNumber(s, pos, h, 2)) return false;
  if (pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!readNumber(s, pos, n, 2)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!readNumber(s, pos, sec, 2)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      size_t st = pos;
      if (!readNumber(s, pos, ms, 3)) return false;
      // Fewer than three fraction digits are scaled up: ".5" gives 500 ms and ".25" gives 250.
      for (size_t k = pos - st; k < 3; ++k) ms *= 10;
    }
  }
  std::string_view rest = trim(s.substr(pos));
  if (!rest.empty()) {
    // With an AM/PM suffix the hour must be 1 to 12: 12 AM becomes 0 and 12 PM stays 12. The
    // suffix need not be set off by a blank.
    if (h < 1 || h > 12) return false;
    if (iequals(rest, "AM")) h = h == 12 ? 0 : h;
    else if (iequals(rest, "PM")) h = h == 12 ? 12 : h + 12;
    else return false;
  }
  return TryEncodeTime(h, n, sec, ms, out);
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& out) { return tryDate(text, out); }
bool TryStrToTime(std::string_view text, TDateTime& out) { return tryTime(text, out); }

bool TryStrToDateTime(std::string_view text, TDateTime& out) {
  std::string_view t = trim(text);
  TDateTime d, tm;
  // Only the first blank splits date from time, so a time followed by " PM" stays whole.
  size_t sp = t.find(' ');
  if (sp == std::string_view::npos) return tryDate(t, out);
  if (!tryDate(t.substr(0, sp), d) || !tryTime(t.substr(sp + 1), tm)) return false;
  // Below day zero the time is subtracted: day -1 with 0.25 gives -1.25.
  out = d + (d < 0 ? -tm : tm);
  return true;
}

TDateTime StrToDate(std::string_view text) {
  TDateTime v;
  if (!tryDate(text, v)) convertError("'%s' is not a valid date", text);
  return v;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime v;
  if (!tryTime(text, v)) convertError("'%s' is not a valid time", text);
  return v;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime v;
  if (!TryStrToDateTime(text, v)) convertError("'%s' is not a valid date and time", text);
  return v;
}

// ---- TParam --------------------------------------------------------------

void TParam::Clear() {
  // The data type is kept; only the value goes.
  isNull_ = true;
  holds_ = Holds::Nothing;
  textValid_ = false;
}

void TParam::setKind(TFieldType type, Holds holds) {
  dataType_ = type;
  holds_ = holds;
  isNull_ = false;
  // Any cached text belonged to the old value.
  textValid_ = false;
}

void TParam::SetAsString(std::string_view value) {
  setKind(ftString, Holds::Text);
  text_.assign(value.data(), value.size());
  textValid_ = true;
}
void TParam::SetAsInteger(int64_t value) { setKind(ftInteger, Holds::Int); int_ = value; }
void TParam::SetAsSmallInt(int value) { setKind(ftSmallint, Holds::Int); int_ = value; }
void TParam::SetAsFloat(double value) { setKind(ftFloat, Holds::Float); float_ = value; }
void TParam::SetAsCurrency(double value) { setKind(ftCurrency, Holds::Float); float_ = value; }
void TParam::SetAsBoolean(bool value) { setKind(ftBoolean, Holds::Int); int_ = value ? 1 : 0; }
void TParam::SetAsDate(TDateTime value) { setKind(ftDate, Holds::Float); float_ = value; }
void TParam::SetAsTime(TDateTime value) { setKind(ftTime, Holds::Float); float_ = value; }
void TParam::SetAsDateTime(TDateTime value) { setKind(ftDateTime, Holds::Float); float_ = value; }
void TParam::SetAsBytes(TFieldType type, std::span<const uint8_t> bytes) {
  setKind(type, Holds::Text);
  text_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  textValid_ = true;
}

// Numbers are turned into text on first request and cached in text_. The view points into that
// cache, which a later call on this holder may overwrite. A null holder gives an empty view.
std::string_view TParam::AsStringView() const {
  if (isNull_) return {};
  if (!textValid_) {
    switch (holds_) {
      case Holds::Int:
        if (dataType_ == ftBoolean) text_ = int_ ? "True" : "False";
        else {
          char buf[32];
          int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(int_));
          text_.assign(buf, size_t(n));
        }
        break;
      case Holds::Float:
        if (dataType_ == ftDate) text_ = DateToStr(float_);
        else if (dataType_ == ftTime) text_ = TimeToStr(float_);
        else if (dataType_ == ftDateTime) text_ = DateTimeToStr(float_);
        else text_ = FloatToStr(float_);
        break;
      default: text_.clear();
    }
    textValid_ = true;
  }
  return text_;
}

std::string TParam::AsString() const { return std::string(AsStringView()); }

int64_t TParam::AsInteger() const {
  if (isNull_) return 0;
  switch (holds_) {
    case Holds::Int: return int_;
    // Floats are rounded to the nearest integer, halves away from zero, so 2.5 gives 3.
    case Holds::Float: return static_cast<int64_t>(std::llround(float_));
    // Text is parsed, and EConvertError is thrown when it is not an integer.
    case Holds::Text: return StrToInt64(text_);
    default: return 0;
  }
}

double TParam::AsFloat() const {
  if (isNull_) return 0;
  switch (holds_) {
    case Holds::Int: return static_cast<double>(int_);
    case Holds::Float: return float_;
    case Holds::Text: return StrToFloat(text_);
    default: return 0;
  }
}

TDateTime TParam::AsDateTime() const {
  if (isNull_) return 0;
  // Text is parsed as a date, or as a date and time; numbers are taken as TDateTime values as they
  // are.
  if (holds_ == Holds::Text) return StrToDateTime(text_);
  return AsFloat();
}

bool TParam::AsBoolean() const {
  if (isNull_) return false;
  if (holds_ == Holds::Text) {
    // Text must read True or False, with case ignored and blanks around allowed; anything else
    // throws.
    if (iequals(trim(text_), "True")) return true;
    if (iequals(trim(text_), "False")) return false;
    convertError("'%s' is not a valid boolean value", text_);
  }
  return holds_ == Holds::Int ? int_ != 0 : float_ != 0;
}

// ---- TField --------------------------------------------------------------

TField::TField(TDataSet& dataSet, std::string name, TFieldType type, int size, int fieldNo, TFieldStorage storage)
    : dataSet_(&dataSet), name_(std::move(name)), type_(type), size_(size), fieldNo_(fieldNo), storage_(storage) {
  const bool integer = storage.typeCode == pdx::kShort || storage.typeCode == pdx::kLong ||
                       storage.typeCode == pdx::kAutoInc;
  // intWidth_ is set only for the integer storages of two or four bytes.
  if (integer && (storage.width == 2 || storage.width == 4)) intWidth_ = uint8_t(storage.width);
}

int TField::DisplayWidth() const {
  switch (type_) {
    case ftString: return size_;
    case ftSmallint: return 6;
    case ftInteger: case ftAutoInc: return 11;
    case ftBoolean: return 5;
    case ftDate: return 10;
    case ftTime: return 10;
    case ftDateTime: return 18;
    default: return 10;
  }
}

bool TField::IsNull() const {
  auto raw = RawBytes();
  // No record bytes means null. A blob is null when its content is empty, and any other field is
  // null when all its bytes are zero.
  if (raw.empty()) return true;
  if (IsBlob()) return BlobView().empty();
  return pdx::AllZero(raw.data(), raw.size());
}

bool TField::TryGetIntegerOfAnyStorage(int64_t& value) const {
  auto raw = RawBytes();
  if (raw.empty()) return false;
  switch (storage_.typeCode) {
    case pdx::kShort: case pdx::kLong: case pdx::kAutoInc:
      return pdx::DecodeInt(raw.data(), raw.size(), value);
    case pdx::kLogical:
      // A logical byte of 0 holds no value; 0x81 reads as 1, and every other byte reads as 0.
      if (raw[0] == 0) return false;
      value = raw[0] == 0x81 ? 1 : 0;
      return true;
    default: return false;
  }
}

bool TField::TryGetFloat(double& value) const {
  auto raw = RawBytes();
  if (raw.empty()) return false;
  int64_t i;
  switch (storage_.typeCode) {
    case pdx::kShort: case pdx::kLong: case pdx::kAutoInc:
      if (!pdx::DecodeInt(raw.data(), raw.size(), i)) return false;
      value = static_cast<double>(i);
      return true;
    case pdx::kNumber: case pdx::kCurrency:
      return pdx::DecodeDouble(raw.data(), value);
    case pdx::kBcd:
      return pdx::DecodeBcdDouble(raw.data(), size_, value);
    case pdx::kDate:
      // A date is a four-byte day count, moved by pdx::kDateDelta to the TDateTime origin.
      if (!pdx::DecodeInt(raw.data(), 4, i)) return false;
      value = static_cast<double>(i - pdx::kDateDelta);
      return true;
    case pdx::kTime:
      if (!pdx::DecodeInt(raw.data(), 4, i)) return false;
      // A time is a count of milliseconds since midnight, taken as a fraction of a day.
      value = static_cast<double>(i) / 86400000.0;
      return true;
    case pdx::kTimestamp: {
      double ms;
      if (!pdx::DecodeDouble(raw.data(), ms)) return false;
      // A timestamp is a double count of milliseconds. Whole days are split off with floor and the
      // remainder becomes the fraction, so day * 86400000 + 43200000 gives day - kDateDelta + 0.5.
      double day = std::floor(ms / 86400000.0);
      value = (day - static_cast<double>(pdx::kDateDelta)) + (ms - day * 86400000.0) / 86400000.0;
      return true;
    }
    default: return false;
  }
}

std::string TField::BcdDigits() const {
  std::string s;
  auto raw = RawBytes();
  // The result is empty for fields not stored as BCD and when there is no record.
  if (storage_.typeCode == pdx::kBcd && !raw.empty()) pdx::DecodeBcdText(raw.data(), size_, s);
  return s;
}

// Fills holder with the field's value, converted by the field's declared type, or clears holder
// when the value is absent. ftAutoInc is reported as ftInteger.
void TField::GetValue(TParam& holder) const {
  holder.SetDataType(type_ == ftAutoInc ? ftInteger : type_);
  int64_t i;
  double d;
  switch (type_) {
    case ftString: {
      auto v = AsStringView();
      holder.SetAsString(v);
      // An empty text counts as null only when the field's bytes are null too.
      if (v.empty() && IsNull()) holder.Clear();
      break;
    }
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc:
      if (TryGetInteger(i)) holder.SetAsInteger(i); else holder.Clear();
      break;
    case ftBoolean:
      if (TryGetInteger(i)) holder.SetAsBoolean(i != 0); else holder.Clear();
      break;
    case ftFloat: case ftBCD:
      if (TryGetFloat(d)) holder.SetAsFloat(d); else holder.Clear();
      break;
    case ftCurrency:
      if (TryGetFloat(d)) holder.SetAsCurrency(d); else holder.Clear();
      break;
    case ftDate:
      if (TryGetFloat(d)) holder.SetAsDate(d); else holder.Clear();
      break;
    case ftTime:
      if (TryGetFloat(d)) holder.SetAsTime(d); else holder.Clear();
      break;
    case ftDateTime:
      if (TryGetFloat(d)) holder.SetAsDateTime(d); else holder.Clear();
      break;
    default: {
      // Other types hand over their bytes: the content for blobs and the record bytes otherwise.
      // An all-zero ftBytes value counts as null.
      auto b = IsBlob() ? BlobView() : RawBytes();
      if (type_ == ftBytes && pdx::AllZero(b.data(), b.size())) b = {};
      if (b.empty()) holder.Clear(); else holder.SetAsBytes(type_, b);
      break;
    }
  }
  // The setters above set their own type (SetAsInteger gives ftInteger, SetAsFloat gives ftFloat),
  // so the field's own type, such as ftSmallint or ftBCD, is put back last.
  holder.SetDataType(type_ == ftAutoInc ? ftInteger : type_);
}

std::string TField::AsString() const {
  // Going through a TParam makes the text match the parameter's formatting of each type.
  TParam p;
  GetValue(p);
  return p.AsString();
}

int64_t TField::AsLargeInt() const {
  int64_t i;
  double d;
  // Integer storage is tried first. Then a string is parsed, where empty text gives 0 and bad text
  // throws. Last, any float storage is rounded to the nearest integer.
  if (TryGetInteger(i)) return i;
  if (type_ == ftString) {
    auto v = AsStringView();
    return v.empty() ? 0 : StrToInt64(v);
  }
  if (TryGetFloat(d)) return static_cast<int64_t>(std::llround(d));
  return 0;
}

int TField::AsInteger() const { return static_cast<int>(AsLargeInt()); }

double TField::AsFloat() const {
  double d;
  if (TryGetFloat(d)) return d;
  if (type_ == ftString) {
    auto v = AsStringView();
    return v.empty() ? 0 : StrToFloat(v);
  }
  return 0;
}

TDateTime TField::AsDateTime() const {
  // A string field's text is parsed as a date, or as a date and time; an empty text gives 0.
  if (type_ == ftString) {
    auto v = AsStringView();
    return v.empty() ? 0 : StrToDateTime(v);
  }
  return AsFloat();
}

bool TField::AsBoolean() const {
  int64_t i;
  // Whatever TryGetInteger reads is true when non-zero. A string must read True or False, with
  // case ignored, or it throws; every other type gives false.
  if (TryGetInteger(i)) return i != 0;
  if (type_ == ftString) {
    auto v = AsStringView();
    if (v.empty()) return false;
    if (iequals(v, "True")) return true;
    if (iequals(v, "False")) return false;
    convertError("'%s' is not a valid boolean value", v);
  }
  return false;
}

std::span<const uint8_t> TField::BlobView() const {
  // No record gives an empty view, and a field that is not a blob gives its record bytes.
  const uint8_t* r = dataSet_->RecordBytes(storage_.offset, storage_.width);
  if (!r) return {};
  if (!IsBlob()) return RawBytes();
  // While lanes run, the blob is read through the cursor of the lane that lane_ points at, not
  // through the dataset's own reader.
  if (dataSet_->lanes_) return TDataSet::lane_->cursor->Blob(*this, r);
  return dataSet_->ReadBlob(*this, r);
}

std::vector<uint8_t> TField::BlobBytes() const {
  auto v = BlobView();
  return {v.begin(), v.end()};
}

void TField::SaveToFile(const std::string& fileName) const {
  auto v = BlobView();
  // Windows-form paths go through the drive map; host paths are used as they are.
  const bool windowsForm = fileName.find('\\') != std::string::npos ||
                           (fileName.size() >= 2 && fileName[1] == ':' && std::isalpha(static_cast<unsigned char>(fileName[0])));
  // A path counts as Windows form when it holds a backslash or starts with a drive letter and a
  // colon.
  std::filesystem::path host = windowsForm ? winhost::settingsHostPath(fileName) : std::filesystem::path(fileName);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  if (!out) throw Exception(Format("Cannot create file %s", {fileName}));
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
  out.close();
  // The stream is checked again after close, so a failed write is reported as well as a failed
  // open; the message names the path as it was given.
  if (!out) throw Exception(Format("Cannot create file %s", {fileName}));
}

// ---- TBlobStream ---------------------------------------------------------

TBlobStream::TBlobStream(const TField& field) {
  auto v = field.BlobView();
  // The bytes are copied, so the stream keeps them when the record moves on.
  data_.assign(v.begin(), v.end());
}

size_t TBlobStream::Read(void* buffer, size_t count) {
  // A position outside 0 to Size()-1 reads nothing.
  if (position_ < 0 || position_ >= Size()) return 0;
  size_t n = std::min(count, static_cast<size_t>(Size() - position_));
  if (n) std::memcpy(buffer, data_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

int64_t TBlobStream::Seek(int64_t offset, int origin) {
  // Origin 0 counts from the start, 1 from the position, and anything else from the end. The
  // result is clamped to 0..Size(), so Seek(-5, 0) gives 0.
  int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : Size();
  position_ = std::clamp<int64_t>(base + offset, 0, Size());
  return position_;
}

// ---- TDataSet ------------------------------------------------------------

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Sources still attached are left without a dataset, and no event is sent to them.
  for (TDataSource* s : sources_) s->dataSet_ = nullptr;
}

bool TDataSet::InheritsFrom(std::string_view className) const { return iequals(className, "TDataSet"); }

void TDataSet::CheckActive() const {
  if (!active_) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

// Takes the fields from InternalOpen, compiles any filter text against them and builds the view.
// If compiling or the first re-read throws, the state set so far is undone and InternalClose is
// called before the exception goes on; no event is sent.
void TDataSet::Open() {
  if (active_) return;
  OpenResult r;
  InternalOpen(r);
  fields_ = std::move(r.fields);
  static std::atomic<uint64_t> generations{0};
  // A counter shared by all datasets gives each open a distinct non-zero generation, and 0 stands
  // for closed.
  fieldsGeneration_ = ++generations;
  try {
    compiled_.reset();
    if (!filterText_.empty()) compiled_ = filterexpr::CompileFilter(filterText_, *this, filterOptions_);
    // active_ is set before Rebuild, because Rebuild does nothing on an inactive dataset.
    active_ = true;
    Rebuild(false);
    // The re-reads' scratch, the size of the table from the start: the first
    // filter finds its memory ready rather than asking for it then.
    order_.resize(PhysicalRecordCount());
  } catch (...) {
    active_ = false;
    fields_.clear();
    fieldsGeneration_ = 0;
    compiled_.reset();
    view_.clear();
    activeRecord_ = nullptr;
    InternalClose();
    throw;
  }
  Notify(deUpdateState);
  ChangeMade(deDataSetChange);
}

void TDataSet::Close() {
  if (!active_) return;
  // Cursor state is reset to the closed form: an empty view, both ends set and no record.
  active_ = false;
  view_.clear();
  current_ = 0;
  eof_ = bof_ = true;
  activeRecord_ = nullptr;
  compiled_.reset();
  fields_.clear();
  fieldsGeneration_ = 0;
  InternalClose();
  Notify(deUpdateState);
  ChangeMade(deDataSetChange);
}

TField& TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
  return *fields_[static_cast<size_t>(index)];
}

// Names are compared without case, and the first match wins.
TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (iequals(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) throw EDatabaseError(Format("Field '%s' not found", {std::string(name)}));
  return *f;
}

// How far ahead of the record under test records are fetched into the cache, in
// records, and how many of their first bytes (the rest of a long text comes in
// by itself once it is read).
constexpr size_t kPrefetchAhead = 32;
constexpr uint32_t kPrefetchBytes = 192;

// A re-read whose record filter can run on several threads does so when it
// tests at least kLaneMinRecords records: the threads take pieces of
// kLanePiece records in turn, so that one slowed down holds up little.
constexpr size_t kLanePiece = 4096;
constexpr size_t kLaneMinRecords = 4 * kLanePiece;

// Rebuilds view_, the list of physical record numbers the cursor walks, from the base order. It is
// left unfiltered, or kept by the compiled expression when Filtered and by the OnFilter event when
// ofoEnabled is set. order_ serves as scratch and is swapped with view_, so the old view becomes
// the next scratch. With keepCurrent the record under the cursor is found again; otherwise, or if
// it is gone, the cursor goes to row 0.
void TDataSet::Rebuild(bool keepCurrent) {
  if (!active_) return;
  if (inFilter_) return;   // a change made from inside the record filter waits for the next re-read
  const int64_t oldPhysical = (keepCurrent && !view_.empty()) ? int64_t(view_[size_t(current_)]) : -1;
  const filterexpr::FilterExpression* expression = filtered_ ? compiled_.get() : nullptr;
  const bool event = onFilter_ && onFilterOptions_.Contains(ofoEnabled);
  if (!expression && !event) {
    BaseOrder(order_);
    view_.swap(order_);
  } else {
    // Kept rows are gathered in place: the write index never passes the read one.
    // The event sees the record under test through the fields; it is never re-entered.
    size_t kept = 0;
    const uint8_t* saved = activeRecord_;
    // inFilter_ is raised only for the event. It stops both re-reads and RecordPasses from calling
    // the event again from inside it.
    inFilter_ = event;
    try {
      const TRecordAddressing records = RecordAddressing();
      std::span<const TRecordBytes> reads;
      if (expression) reads = filterexpr::FilterReads(*expression);
      // The expression tested on columns of its fields: the record under test
      // for it is one made of those fields alone.
      const auto columns = expression ? FieldColumns(reads) : std::vector<std::shared_ptr<const TFieldColumn>>{};
      // When FieldColumns gives no columns, the expression is tested on whole records instead.
      const bool byColumns = !columns.empty();
      std::vector<uint8_t> made;
      // made is as long as the furthest field's offset plus width. Each column value then lands at
      // its record offset, and the expression reads made as if it were a record.
      for (const auto& c : columns) made.resize(std::max(made.size(), size_t(c->field.offset) + c->field.width));
      // The outcome depends on those bytes alone: for one field of one or two
      // bytes (a category, a flag) it is worked out once per value.
      const TFieldColumn* single = columns.size() == 1 && columns[0]->field.width <= 2 ? columns[0].get() : nullptr;
      // outcome has one slot per possible value, 256 for one byte and 65536 for two, each -1 until
      // evaluated. A one-byte field that holds only two distinct values therefore costs two
      // evaluations, however many records there are.
      std::vector<int8_t> outcome(single ? size_t(1) << (8 * single->field.width) : 0, -1);
      auto passesByColumns = [&](uint32_t r) {
        if (single) {
          const uint8_t* v = single->of(r);
          // The first of two bytes is the high part of the index.
          int8_t& known = outcome[single->field.width == 1 ? v[0] : size_t(v[0]) << 8 | v[1]];
          if (known < 0) {
            std::memcpy(made.data() + single->field.offset, v, single->field.width);
            known = filterexpr::EvaluateFilter(*expression, made.data());
          }
          return known != 0;
        }
        for (const auto& c : columns) std::memcpy(made.data() + c->field.offset, c->of(r), c->field.width);
        return filterexpr::EvaluateFilter(*expression, made.data());
      };
      // Records fetched through PhysicalRecord are not looked at ahead: the
      // look would cost a fetch of its own, and may take the place of the record under test.
      const bool ahead = records.Table != nullptr || records.Base != nullptr;
      // Records made readable in parts: only the bytes the filters read are.
      const bool parts = !ahead && ScansInParts();
      // The expression alone, on columns, over every record in physical
      // order: only the rows that pass are listed, so the memory for the
      // others is never touched.
      bool done = false;
      // Here the base order is the physical one, so records are tested in turn straight from the
      // columns, without first listing the base order.
      if (byColumns && !event && BaseOrderIsPhysical()) {
        const uint32_t n = PhysicalRecordCount();
        order_.clear();
        order_.reserve(n);
        for (uint32_t r = 0; r < n; ++r)
          if (passesByColumns(r)) order_.push_back(r);
        kept = order_.size();
        done = true;
      } else {
        BaseOrder(order_);
      }
      size_t count = done ? 0 : order_.size();
      // Lanes are tried only for the event, and MakeLanes gives none when there are too few
      // records or threads, or no lane maker.
      std::vector<TLane> lanes = event && !done ? MakeLanes(count) : std::vector<TLane>();
      if (!lanes.empty()) {
        // The columns first, on this thread; then the rest of the test in lanes.
        if (byColumns) {
          size_t passed = 0;
          // The column test runs first and compacts order_ in place, so the lanes see only rows
          // that passed it.
          for (size_t i = 0; i < count; ++i) {
            order_[passed] = order_[i];
            passed += passesByColumns(order_[i]);
          }
          count = passed;
        }
        // The lanes get no expression when the columns have already tested it.
        done = FilterInLanes(lanes, byColumns ? nullptr : expression, reads, count, kept);
        if (!done) {   // the lanes gathered in place: all again on this thread
          // The base order is fetched again, and the whole test, the columns included, reruns in
          // the loop below.
          BaseOrder(order_);
          count = order_.size();
        }
      }
      for (size_t i = 0; i < count && !done; ++i) {
        const uint32_t r = order_[i];
        if (byColumns) {
          if (!passesByColumns(r)) continue;
          if (!event) {   // no record to read
            order_[kept++] = r;
            continue;
          }
        }
        if (ahead && i + kPrefetchAhead < count) {
          const uint8_t* ahead = records.At(*this, order_[i + kPrefetchAhead]);
          // The first kPrefetchBytes bytes of the record kPrefetchAhead places ahead are
          // prefetched one 64-byte line at a time, three lines for 192 bytes.
          for (uint32_t at = 0; at < kPrefetchBytes; at += 64) __builtin_prefetch(ahead + at);
        }
        if (parts && i + kPrefetchAhead < count) ScanAhead(order_[i + kPrefetchAhead]);
        const uint8_t* rec = parts ? ScanRecord(r) : records.At(*this, r);
        if (expression && !byColumns) {
          // In a record scanned in parts, the bytes the expression reads are revealed before it is
          // evaluated.
          if (parts)
            for (const TRecordBytes& f : reads) RevealRecordBytes(f.offset, f.width);
          if (!filterexpr::EvaluateFilter(*expression, rec)) continue;
        }
        if (event) {
          bool accept = true;
          activeRecord_ = rec;
          // partial_ points at the record only for the length of the event's call.
          partial_ = parts ? rec : nullptr;
          onFilter_(*this, accept);
          partial_ = nullptr;
          order_[kept] = r;   // kept without a branch: records pass or fail at random
          kept += accept;
          continue;
        }
        order_[kept++] = r;
      }
    } catch (...) {
      // The flags and the record pointer are restored before rethrowing; view_ is untouched, since
      // the swap was not reached.
      inFilter_ = false;
      partial_ = nullptr;
      activeRecord_ = saved;
      throw;
    }
    inFilter_ = false;
    activeRecord_ = saved;
    order_.resize(kept);
    view_.swap(order_);
  }
  // The cursor starts at row 0 with BOF set, and with EOF set too when nothing passed, unless the
  // old record was found again.
  current_ = 0;
  if (oldPhysical >= 0) {
    int row = FindInView(uint32_t(oldPhysical));
    if (row >= 0) current_ = row;
  }
  bof_ = true;
  eof_ = view_.empty();
  SetActiveRecordToCurrent();
}

std::vector<TDataSet::TLane> TDataSet::MakeLanes(size_t count) {
  // ThreadsFor is asked for a thread count for the number of pieces: 20000 records make (20000 +
  // 4095) / 4096 = 5 pieces.
  const size_t lanes = pdx::ThreadsFor((count + kLanePiece - 1) / kLanePiece);
  // No lanes are made, which leaves the caller on one thread, when there are fewer than two
  // threads, fewer than kLaneMinRecords records or no lane maker.
  if (lanes < 2 || count < kLaneMinRecords || !onFilterLanes_) return {};
  std::vector<TLane> made(lanes);
  for (TLane& l : made) {
    l.cursor = NewScanCursor();
    // Each lane has its own cursor and its own event, and if either cannot be made, no lanes are
    // made at all.
    if (!l.cursor) return {};
    l.event = onFilterLanes_(*this);
    if (!l.event) return {};
    l.state.cursor = l.cursor.get();
    l.state.partial = l.cursor->Partial();
  }
  return made;
}

// Tests count rows of order_ in pieces of kLanePiece spread over the lanes' threads. Each piece
// compacts its kept rows to the front of its own range, so no two threads write the same slots,
// and keptOf records how many each kept. Afterwards the pieces are joined in order, which keeps
// the base order. Returns false, with order_ left partly compacted, when a piece throws.
bool TDataSet::FilterInLanes(std::vector<TLane>& lanes, const filterexpr::FilterExpression* expression,
                             std::span<const TRecordBytes> reads, size_t count, size_t& kept) {
  const size_t pieces = (count + kLanePiece - 1) / kLanePiece;
  std::vector<uint32_t> keptOf(pieces);
  auto test = [&](size_t p, size_t lane) {
    TLane& l = lanes[lane];
    lane_ = &l.state;
    const size_t from = p * kLanePiece, to = std::min(count, from + kLanePiece);
    size_t k = from;   // kept rows gathered in place, as on one thread
    for (size_t i = from; i < to; ++i) {
      const uint32_t r = order_[i];
      if (i + kPrefetchAhead < to) l.cursor->Ahead(order_[i + kPrefetchAhead]);
      const uint8_t* rec = l.cursor->Record(r);
      l.state.record = rec;
      if (expression) {
        if (l.state.partial)
          for (const TRecordBytes& f : reads) l.cursor->Reveal(f.offset, f.width);
        if (!filterexpr::EvaluateFilter(*expression, rec)) continue;
      }
      bool accept = true;
      l.event(*this, accept);
      order_[k] = r;
      k += accept;
    }
    keptOf[p] = uint32_t(k - from);
  };
  // lanes_ tells field reads such as BlobView to go through the lane cursors while the pieces run.
  lanes_ = true;
  try {
    pdx::RunInPieces(pieces, lanes.size(), test);
  } catch (...) {
    lanes_ = false;
    lane_ = nullptr;
    return false;
  }
  lanes_ = false;
  lane_ = nullptr;
  kept = 0;
  for (size_t p = 0; p < pieces; ++p) {
    // memmove is used because a piece's rows move down over slots they may share. With 10000 rows,
    // pieces keeping 10 and 20 put the second piece's 20 rows at slots 10 to 29.
    std::memmove(order_.data() + kept, order_.data() + p * kLanePiece, keptOf[p] * sizeof(uint32_t));
    kept += keptOf[p];
  }
  return true;
}

// The text's length runs up to its first NUL byte within width, or is width when there is none.
size_t TDataSet::RevealRecordText(uint32_t offset, uint32_t width) const {
  const void* nul = std::memchr(activeRecord_ + offset, 0, width);
  return nul ? size_t(static_cast<const uint8_t*>(nul) - (activeRecord_ + offset)) : width;
}

void TDataSet::SetCursor(const uint8_t* record, TCursorEnds ends) {
  activeRecord_ = record;
  bof_ = ends.Bof;
  eof_ = ends.Eof;
}

// Tests one record against the expression when Filtered, then against the enabled event. Inside a
// running event the event is skipped and the record passes. The active record is lent to the event
// and restored afterwards, also when the event throws.
bool TDataSet::RecordPasses(const uint8_t* record) {
  if (filtered_ && compiled_ && !filterexpr::EvaluateFilter(*compiled_, record)) return false;
  if (!onFilter_ || !onFilterOptions_.Contains(ofoEnabled) || inFilter_) return true;
  const uint8_t* saved = activeRecord_;
  bool accept = true;
  inFilter_ = true;
  activeRecord_ = record;
  try {
    onFilter_(*this, accept);
  } catch (...) {
    inFilter_ = false;
    activeRecord_ = saved;
    throw;
  }
  inFilter_ = false;
  activeRecord_ = saved;
  return accept;
}

// A linear search that returns -1 when the record is not in the view.
int TDataSet::FindInView(uint32_t physical) const {
  for (size_t i = 0; i < view_.size(); ++i)
    if (view_[i] == physical) return static_cast<int>(i);
  return -1;
}

void TDataSet::SetActiveRecordToCurrent() {
  activeRecord_ = view_.empty() ? nullptr : CurrentRecord(view_[size_t(current_)]);
}

void TDataSet::MoveToRow(int row) {
  int old = current_;
  // The row is clamped to 0..RecordCount()-1, or to 0 for an empty view; deRecordChange goes out
  // only when the row changed.
  current_ = std::clamp(row, 0, std::max(0, RecordCount() - 1));
  SetActiveRecordToCurrent();
  if (current_ != old) ChangeMade(deRecordChange);
}

void TDataSet::First() {
  CheckActive();
  MoveToRow(0);
  bof_ = true;
  eof_ = view_.empty();
}

void TDataSet::Last() {
  CheckActive();
  MoveToRow(RecordCount() - 1);
  eof_ = true;
  // BOF holds after Last only for an empty view.
  bof_ = view_.empty();
}

void TDataSet::Next() {
  CheckActive();
  // At the last row Next sets EOF without moving, so a loop that calls Next until Eof comes to an
  // end.
  if (current_ + 1 >= RecordCount()) {
    eof_ = true;
    return;
  }
  bof_ = false;
  eof_ = false;
  MoveToRow(current_ + 1);
}

void TDataSet::Prior() {
  CheckActive();
  if (current_ <= 0) {
    bof_ = true;
    return;
  }
  bof_ = false;
  eof_ = false;
  MoveToRow(current_ - 1);
}

int TDataSet::MoveBy(int distance) {
  CheckActive();
  int start = current_;
  // Stops at either end and returns the rows actually moved. From row 8 of 10, MoveBy(5) moves
  // once to row 9, the next call to Next sets EOF, and 1 is returned.
  if (distance > 0)
    for (int i = 0; i < distance && !eof_; ++i) Next();
  else
    for (int i = 0; i < -distance && !bof_; ++i) Prior();
  return current_ - start;
}

void TDataSet::SetRecNo(int recNo) {
  CheckActive();
  // RecNo counts from 1, and numbers out of range are ignored.
  if (recNo < 1 || recNo > RecordCount()) return;
  bof_ = eof_ = false;
  MoveToRow(recNo - 1);
}

void TDataSet::InspectRow(int recNo, const std::function<void()>& fn) {
  CheckActive();
  if (recNo < 1 || recNo > RecordCount()) return;
  const uint8_t* saved = activeRecord_;
  // The fields read row recNo for fn without moving the cursor or sending events. The active
  // record is put back afterwards, also when fn throws.
  activeRecord_ = PhysicalRecord(view_[size_t(recNo - 1)]);
  try {
    fn();
  } catch (...) {
    activeRecord_ = saved;
    throw;
  }
  activeRecord_ = saved;
}

TBookmark TDataSet::GetBookmark() const {
  if (!active_ || view_.empty()) return -1;
  // A bookmark is the physical record number, or -1 when there is none.
  return view_[size_t(current_)];
}

bool TDataSet::BookmarkValid(TBookmark bookmark) const {
  // The range check comes first, so the narrowing to uint32_t cannot land on another record's
  // number.
  return active_ && bookmark >= 0 && bookmark <= UINT32_MAX && FindInView(uint32_t(bookmark)) >= 0;
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
  CheckActive();
  int row = (bookmark >= 0 && bookmark <= UINT32_MAX) ? FindInView(uint32_t(bookmark)) : -1;
  if (row < 0) throw EDatabaseError("Record not found");
  bof_ = eof_ = false;
  MoveToRow(row);
}

void TDataSet::SetFilter(const std::string& text) {
  if (active_ && text != filterText_) {
    // The new text is compiled before anything is stored, so if compiling throws, the old text and
    // filter stay in place. While the dataset is closed the text is only kept, and Open compiles
    // it.
    auto compiled = text.empty() ? nullptr : filterexpr::CompileFilter(text, *this, filterOptions_);
    filterText_ = text;
    compiled_ = std::move(compiled);
    if (filtered_) Refresh();
    return;
  }
  filterText_ = text;
}

void TDataSet::SetFiltered(bool value) {
  // The view is rebuilt even when the value is unchanged.
  filtered_ = value;
  if (active_) {
    Rebuild(false);
    ChangeMade(deDataSetChange);
  }
}

void TDataSet::SetFilterOptions(unsigned options) {
  if (active_ && options != filterOptions_ && !filterText_.empty()) {
    // The filter is compiled before the options are stored, so a throw leaves both as they were.
    compiled_ = filterexpr::CompileFilter(filterText_, *this, options);
    filterOptions_ = options;
    if (filtered_) Refresh();
    return;
  }
  filterOptions_ = options;
}

void TDataSet::SetOnFilter(TFilterRecordEvent event, TFilterLaneMaker lanes) {
  onFilter_ = std::move(event);
  // A lane maker is kept only together with an event.
  onFilterLanes_ = onFilter_ ? std::move(lanes) : TFilterLaneMaker();
  if (active_) {
    Rebuild(true);
    ChangeMade(deDataSetChange);
  }
}

void TDataSet::SetOnFilterOptions(TwwOnFilterOptions options) {
  // Only a change of ofoEnabled causes a re-read.
  bool changed = options.Contains(ofoEnabled) != onFilterOptions_.Contains(ofoEnabled);
  onFilterOptions_ = options;
  if (active_ && changed && onFilter_) {
    Rebuild(true);
    ChangeMade(deDataSetChange);
  }
}

void TDataSet::Refresh() {
  if (!active_) return;
  Rebuild(false);
  ChangeMade(deDataSetChange);
}

void TDataSet::DisableControls() { ++disableCount_; }

void TDataSet::EnableControls() {
  // Calls nest. The last EnableControls sends a single deDataSetChange for all the changes held
  // back, whatever their kinds.
  if (disableCount_ > 0 && --disableCount_ == 0 && pendingChange_) {
    pendingChange_ = false;
    Notify(deDataSetChange);
  }
}

void TDataSet::ChangeMade(TDataEvent event) {
  if (disableCount_ > 0) {
    // While controls are disabled, a change is only noted.
    pendingChange_ = true;
    return;
  }
  Notify(event);
}

void TDataSet::Notify(TDataEvent event) {
  auto sources = sources_;   // a link may detach a source while we call it
  // A source is called only while it is still attached, so one detached by an earlier call is
  // skipped.
  for (TDataSource* s : sources)
    if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->DataEvent(event);
}

// ---- TDataSource ---------------------------------------------------------

// Leaving, a source detaches quietly: its links may already be gone.
TDataSource::~TDataSource() {
  // Links and handlers are cleared first, so the deDataSetChange that SetDataSet sends reaches no
  // one.
  links_.clear();
  OnDataChange = nullptr;
  OnStateChange = nullptr;
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet_ == dataSet) return;
  if (dataSet_) {
    auto& v = dataSet_->sources_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->sources_.push_back(this);
  // The event is sent also when detaching, to this source's own links.
  DataEvent(deDataSetChange);
}

int TDataSource::AddDataLink(TDataLink link) {
  // Ids only grow, so a removed id is not handed out again on this source.
  int id = nextId_++;
  links_.emplace_back(id, std::move(link));
  return id;
}

void TDataSource::RemoveDataLink(int id) {
  links_.erase(std::remove_if(links_.begin(), links_.end(), [id](const auto& l) { return l.first == id; }),
               links_.end());
}

void TDataSource::DataEvent(TDataEvent event) {
  if (!enabled_) return;
  // Links are called from a copy: one removed during the loop is still called this time, and one
  // added is not.
  auto links = links_;
  for (auto& [id, link] : links)
    if (link) link(event);
  // deUpdateState goes to OnStateChange; every other event goes to OnDataChange, with no field.
  if (event == deUpdateState) {
    if (OnStateChange) OnStateChange(*this);
  } else if (OnDataChange) {
    OnDataChange(*this, nullptr);
  }
}
