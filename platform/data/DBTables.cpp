// Sessions, aliases and Paradox tables.
#include "DBTables.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "HostPath.h"
#include "ParadoxFile.h"
#include "ProgramSettings.h"
#include "TextCompare.h"

namespace fs = std::filesystem;

namespace {

using pdx::iequals;
using pdx::compareBytes;

// Treats a value as a Windows path when it holds a backslash or starts with a letter and a colon:
// "C:data" and "a\\b" qualify, "/srv/data" does not.
bool isWindowsForm(std::string_view v) {
  return v.find('\\') != std::string_view::npos || (v.size() >= 2 && v[1] == ':' && std::isalpha(static_cast<unsigned char>(v[0])));
}

// Only Windows-form values are mapped to a host path through the settings mapping; any other value
// is returned as given.
std::string toHostFolder(const std::string& value) {
  if (isWindowsForm(value)) return winhost::settingsHostPath(value).string();
  return value;
}

// The error_code overload keeps a missing or unreadable path from throwing, so such a path simply
// counts as not a folder; an empty string is never a folder.
bool isFolder(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// Splits a ';' list, trims spaces at both ends of each part and drops empty parts, so " a; b ;;c"
// gives a, b, c. An empty list gives no fields.
std::vector<std::string> splitFields(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= bound lets the loop take the text after the last ';'; start then moves past the end and
  // the loop stops.
  while (start <= list.size()) {
    size_t e = list.find(';', start);
    if (e == std::string::npos) e = list.size();
    std::string f = list.substr(start, e - start);
    while (!f.empty() && f.front() == ' ') f.erase(0, 1);
    while (!f.empty() && f.back() == ' ') f.pop_back();
    if (!f.empty()) out.push_back(f);
    start = e + 1;
  }
  return out;
}

// The data layer's type of a field of the file.
TFieldType fieldTypeOf(uint8_t code) {
  // Any type code not listed maps to ftUnknown.
  switch (code) {
    case pdx::kAlpha: return ftString;
    case pdx::kDate: return ftDate;
    case pdx::kShort: return ftSmallint;
    case pdx::kLong: return ftInteger;
    case pdx::kCurrency: return ftCurrency;
    case pdx::kNumber: return ftFloat;
    case pdx::kLogical: return ftBoolean;
    case pdx::kMemo: return ftMemo;
    case pdx::kBinary: return ftBlob;
    case pdx::kFmtMemo: return ftFmtMemo;
    case pdx::kOle: return ftParadoxOle;
    case pdx::kGraphic: return ftGraphic;
    case pdx::kTime: return ftTime;
    case pdx::kTimestamp: return ftDateTime;
    case pdx::kAutoInc: return ftAutoInc;
    case pdx::kBcd: return ftBCD;
    case pdx::kBytes: return ftBytes;
    default: return ftUnknown;
  }
}

// The size a field reports: characters, decimals, bytes, or a blob's leader.
int fieldSizeOf(const pdx::FieldDesc& f) {
  const TFieldType t = fieldTypeOf(f.type);
  // Only string, bytes and BCD fields report the size stored in the descriptor, and blob fields
  // report their width less the leader; every other type reports 0.
  return t == ftString || t == ftBytes || t == ftBCD ? f.size : IsBlobFieldType(t) ? f.width - 10 : 0;
}

// Turns a format problem into a corrupt-table engine error that names the table and what was
// wrong.
EDBEngineError damaged(const std::string& tableName, const std::string& what) {
  return EngineError(DBIERR_CORRUPT, {tableName, what});
}

}  // namespace

// The error list macro expands each known error into one switch case that formats its text with
// the given arguments.
EDBEngineError EngineError(int code, const std::vector<FormatArg>& args) {
#define DB_ENGINE_ERROR_TEXT(Name, Code, Text) \
  case Name: return EDBEngineError(Format(Text, args), code);
  switch (code) { DB_ENGINE_ERRORS(DB_ENGINE_ERROR_TEXT) }
#undef DB_ENGINE_ERROR_TEXT
  // Codes not in the list fall through to a generic message showing the code as four hex digits.
  return EDBEngineError(Format("Engine error $%.4x", {int64_t{code}}), code);
}

// The message is the init-failure text with the code as its argument; ErrorCode is then set to the
// given code in place of the init-failure code.
EDBEngineError EngineInitError(int code) {
  EDBEngineError e = EngineError(DBIERR_INIT_FAILED, {int64_t{code}});
  e.ErrorCode = code;
  return e;
}

// ---- aliases -------------------------------------------------------------

std::optional<std::string> LookupAlias(std::string_view alias) {
  // An empty alias never resolves, so callers treat the name as a plain folder.
  if (alias.empty()) return std::nullopt;
  // Three sources are tried in order: an environment variable, the Aliases section of the config
  // file, then the built-in "sound" alias. The first non-empty value wins.
  std::string env = "WINHOST_ALIAS_";
  for (char c : alias) {
    // Letters and digits are case-folded and every other character becomes '_', so an alias like
    // "my-data" is looked up as WINHOST_ALIAS_MY_DATA.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    env += alnum ? char(pdx::foldCase(static_cast<unsigned char>(c), true)) : '_';
  }
  // A variable that is set but empty is skipped, so the search goes on to the config file.
  if (const char* v = std::getenv(env.c_str()); v && *v) return toHostFolder(v);
  std::string configured = winhost::readProfileString(winhost::configFilePath(), "Aliases", alias, "", 4096);
  if (!configured.empty()) return toHostFolder(configured);
  if (iequals(alias, "sound")) return std::string(PLAT_DATA_SAMPLE_DIR) + "/sound";
  return std::nullopt;
}

// ---- TSession ------------------------------------------------------------

TSession::TSession(std::string name) : name_(std::move(name)) {}
// Password bytes are wiped when the session is destroyed, not only when they are removed
// explicitly.
TSession::~TSession() { RemoveAllPasswords(); }

void TSession::Open() { active_ = true; }

// Adding a password also marks the session active. Empty passwords and exact duplicates are
// ignored, so the list holds each distinct password once.
void TSession::AddPassword(const std::string& password) {
  Open();
  if (password.empty()) return;
  if (std::find(passwords_.begin(), passwords_.end(), password) == passwords_.end()) passwords_.push_back(password);
}

void TSession::RemoveAllPasswords() {
  // Each stored password is overwritten with zero bytes before the list is cleared, so the text is
  // not left in memory that has been freed.
  for (auto& p : passwords_) std::fill(p.begin(), p.end(), '\0');
  passwords_.clear();
}

// Passwords are matched only through their checksum. Any stored password whose checksum equals the
// table's value unlocks it.
bool TSession::HasPasswordFor(uint32_t checksum) const {
  for (const auto& p : passwords_)
    if (pdx::PasswordChecksum(p) == checksum) return true;
  return false;
}

// Gives up at once when no prompt hook is set. A hook that returns false is taken as Cancel.
bool TSession::PromptForPassword(const std::string& tableName, uint32_t checksum) {
  // The user answers until the password fits or Cancel; a runaway hook is cut off.
  for (int attempt = 0; attempt < 100 && prompt_; ++attempt) {
    std::string typed;
    if (!prompt_(tableName, typed)) return false;
    // An empty answer or a wrong checksum starts another attempt. An accepted password is stored
    // in the session, so later tables with the same checksum open without a prompt.
    if (!typed.empty() && pdx::PasswordChecksum(typed) == checksum) {
      AddPassword(typed);
      std::fill(typed.begin(), typed.end(), '\0');
      return true;
    }
    std::fill(typed.begin(), typed.end(), '\0');
  }
  return false;
}

// An alias takes precedence over treating the name as a path. When an alias resolves to something
// that is not a folder, this raises an error instead of falling back to the name itself.
std::string TSession::DatabaseFolder(const std::string& databaseName) const {
  if (auto alias = LookupAlias(databaseName)) {
    if (isFolder(*alias)) return *alias;
    throw EngineInitError(DBIERR_INIT_FAILED);
  }
  std::string folder = toHostFolder(databaseName);
  if (isFolder(folder)) return folder;
  throw EngineInitError(DBIERR_INIT_FAILED);
}

// The list always starts with "sound". Each key of the config file's Aliases section is added
// once, with case ignored; when there is no config file, only "sound" is listed.
void TSession::GetAliasNames(std::vector<std::string>& names) const {
  names.clear();
  names.push_back("sound");
  auto path = winhost::configFilePath();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& s : winhost::parseProfile(text))
    if (iequals(s.name, "Aliases"))
      for (const auto& e : s.entries)
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return iequals(n, e.key); }))
          names.push_back(e.key);
}

// A single default session, created on first use and shared by every table.
TSession& Session() {
  static TSession session("Default");
  return session;
}

// ---- TTable --------------------------------------------------------------

struct TTable::KeyPart {
  // The enum order matches the integer kinds used by keyPartOf (0 null, 1 int, 2 number, 3 text),
  // and CompareKey relies on this when it casts kind to int. Only the member that matches kind
  // carries a value.
  enum Kind { Null, Int, Num, Text } kind = Null;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

// Every table is bound to the shared default session for its passwords and folder lookups.
TTable::TTable() : session_(&Session()) {}
TTable::~TTable() {
  Close();
}

// The class-name test is case-insensitive and walks up the chain, so a TTable also answers to the
// names of its dataset base classes.
bool TTable::InheritsFrom(std::string_view className) const {
  return iequals(className, "TTable") || iequals(className, "TDBDataSet") || iequals(className, "TBDEDataSet") ||
         TDataSet::InheritsFrom(className);
}

bool TwwTable::InheritsFrom(std::string_view className) const {
  return iequals(className, "TwwTable") || TTable::InheritsFrom(className);
}

void TTable::SetDatabaseName(const std::string& name) {
  // The database and table names may change only while the dataset is closed, because the open
  // file was resolved from them.
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
  databaseName_ = name;
}

void TTable::SetTableName(const std::string& name) {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
  tableName_ = name;
}

// A table name with no extension gets ".db". When the exact path is missing, the folder is
// searched for a name that matches with case ignored.
std::string TTable::HostFileName() const {
  std::string folder = session_->DatabaseFolder(databaseName_);
  std::string name = tableName_;
  if (fs::path(name).extension().empty()) name += ".db";
  fs::path p = fs::path(folder) / name;
  std::error_code ec;
  if (fs::exists(p, ec)) return p.string();
  // Windows file names ignore case: find the file whatever its case on this host.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (iequals(it->path().filename().string(), name)) return it->path().string();
  // When nothing matches, the constructed path is returned anyway, so the caller's existence check
  // reports the table as missing.
  return p.string();
}

// Field definitions are read from a bounded head of the file without opening the table, so no
// password is needed. Field numbers start at 1.
std::vector<TFieldDef> TTable::GetFieldDefs() const {
  std::vector<uint8_t> head;
  if (!winhost::ReadRegularFileHead(HostFileName(), 65536, head)) throw EngineError(DBIERR_NOSUCHTABLE, {tableName_});
  std::vector<TFieldDef> defs;
  try {
    pdx::Header h = pdx::ParseHeader(head);
    int no = 1;
    for (const auto& f : h.fields) defs.push_back({f.name, fieldTypeOf(f.type), fieldSizeOf(f), no++});
  } catch (const pdx::FormatError& e) {
    throw damaged(tableName_, e.what());
  }
  return defs;
}

// Reports 0 while no file is open.
int TTable::CodePage() const { return file_ ? file_->header().codePage : 0; }

// The session is marked active before the file is looked up.
void TTable::InternalOpen(OpenResult& result) {
  session_->Open();
  std::string path = HostFileName();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw EngineError(DBIERR_NOSUCHTABLE, {tableName_});
  // A password key is accepted from the session's stored passwords first; the user is prompted
  // only when none of them fits.
  auto accept = [this](uint32_t key) {
    return session_->HasPasswordFor(key) || session_->PromptForPassword(tableName_, key);
  };
  file_ = OpenTableFile(path, tableName_, accept);
  // A browsed table's filters test its short fields on their columns.
  file_->makeColumnsAhead();
  // The readers are built over the file just opened, so they must be created after file_ is set.
  readers_ = std::make_unique<Readers>(*file_);
  // Dataset fields are numbered from 1 and carry the file's type code, offset and width for
  // reading raw record bytes.
  int no = 1;
  for (const auto& f : file_->header().fields)
    result.fields.push_back(
        std::make_unique<TField>(*this, f.name, fieldTypeOf(f.type), fieldSizeOf(f), no++, TFieldStorage{f.type, f.offset, f.width}));
  UpdateIndexDefs();
  // An unknown index name or index field set before opening leaves the table closed instead of
  // half open, and the error is passed on.
  try {
    CheckIndexExists();
  } catch (...) {
    InternalClose();
    throw;
  }
}

// Translates the file layer's errors into engine errors: a format problem becomes a corrupt-table
// error, and refused access becomes a table-rights error.
std::shared_ptr<const pdx::TableFile> OpenTableFile(const std::string& hostPath, const std::string& tableName,
                                                    const pdx::TableFile::AcceptKey& acceptKey) {
  try {
    return pdx::TableFile::Share(hostPath, acceptKey);
  } catch (const pdx::FormatError& e) {
    throw damaged(tableName, e.what());
  } catch (const pdx::AccessDenied&) {
    throw EngineError(DBIERR_NOTSUFFTABLERIGHTS, {tableName});
  }
}

void TTable::InternalClose() {
  // The readers go before the file they were built over.
  readers_.reset();
  file_.reset();
}

uint32_t TTable::PhysicalRecordCount() const { return file_ ? file_->recordCount() : 0; }
// Plain record lookups, current-record reads, scans and blob reads each go through their own
// reader in readers_.
const uint8_t* TTable::PhysicalRecord(uint32_t index) const { return readers_->look.record(index); }
const uint8_t* TTable::CurrentRecord(uint32_t index) const { return readers_->current.record(index); }
TDataSet::TRecordAddressing TTable::RecordAddressing() const {
  TRecordAddressing a;
  if (file_) a.Table = file_->recordTable();
  return a;
}

// Only protected files are scanned in parts, with field bytes revealed on demand through the
// Reveal calls below.
bool TTable::ScansInParts() const { return file_ && file_->isProtected(); }
const uint8_t* TTable::ScanRecord(uint32_t index) const { return readers_->scan.locate(index); }
void TTable::RevealRecordBytes(uint32_t offset, uint32_t width) const { readers_->scan.reveal(offset, width); }
size_t TTable::RevealRecordText(uint32_t offset, uint32_t width) const { return readers_->scan.revealText(offset, width); }
void TTable::ScanAhead(uint32_t index) const { readers_->scan.prefetch(index); }
// Asks the file for column data at each requested offset and width. A closed table or an empty
// request gives no columns.
std::vector<std::shared_ptr<const TFieldColumn>> TTable::FieldColumns(std::span<const TRecordBytes> fields) const {
  if (!file_ || fields.empty()) return {};
  std::vector<pdx::FieldBytes> asked;
  for (const TRecordBytes& f : fields) asked.push_back({f.offset, f.width});
  // Each column the file gives, seen as the dataset's, holding the file's.
  struct Held {
    TFieldColumn column;
    std::shared_ptr<const pdx::Column> made;
  };
  std::vector<std::shared_ptr<const TFieldColumn>> out;
  for (std::shared_ptr<const pdx::Column>& made : file_->columns(asked)) {
    // Each result is an aliasing pointer: it shares ownership of the Held block but points at its
    // column, so the file's column, and the bytes it holds, live as long as any caller keeps the
    // column.
    auto held = std::make_shared<Held>(Held{{{made->field.offset, made->field.width}, made->bytes.get()}, std::move(made)});
    out.emplace_back(held, &held->column);
  }
  return out;
}

// A re-read's reader for one of its threads: readers of its own over the
// shared file, for the records and for their blobs.
class TTable::ScanCursor final : public TScanCursor {
public:
  // Each cursor has its own record and blob readers over the shared file, so cursors on different
  // threads do not use the table's readers_. Whether scans are partial is fixed when the cursor is
  // made.
  explicit ScanCursor(const TTable& table)
      : table_(table), scan_(*table.file_), blob_(*table.file_), partial_(table.file_->isProtected()) {}
  const uint8_t* Record(uint32_t index) override { return scan_.locate(index); }
  bool Partial() const override { return partial_; }
  void Reveal(uint32_t offset, uint32_t width) override { scan_.reveal(offset, width); }
  size_t RevealText(uint32_t offset, uint32_t width) override { return scan_.revealText(offset, width); }
  void Ahead(uint32_t index) override { scan_.prefetch(index); }
  std::span<const uint8_t> Blob(const TField& field, const uint8_t* record) override {
    return table_.ReadBlobWith(blob_, field, record);
  }

private:
  const TTable& table_;
  pdx::TableFile::Reader scan_, blob_;
  const bool partial_;
};

// Returns no cursor while the table is closed.
std::unique_ptr<TScanCursor> TTable::NewScanCursor() const {
  if (!file_) return nullptr;
  return std::make_unique<ScanCursor>(*this);
}

std::span<const uint8_t> TTable::ReadBlob(const TField& field, const uint8_t* record) const {
  if (!file_) return {};
  return ReadBlobWith(readers_->blob, field, record);
}

// The reader to use is passed in, so the table's own blob reader and each scan cursor's reader
// share this one path.
std::span<const uint8_t> TTable::ReadBlobWith(pdx::TableFile::Reader& reader, const TField& field,
                                              const uint8_t* record) const {
  const auto& desc = file_->header().fields[size_t(field.Index())];
  // A field that is not a blob is returned as its raw bytes inside the record.
  if (!pdx::IsBlobCode(desc.type)) return {record + desc.offset, desc.width};
  std::span<const uint8_t> value;
  try {
    value = reader.blob(desc, record);
  } catch (const pdx::FormatError& e) {
    throw damaged(tableName_, e.what());
  }
  // When the file has changed since it was opened, the blob just read is rejected as damaged
  // instead of being returned.
  if (file_->changed()) throw damaged(tableName_, "its files were cut short while it was open");
  return value;
}

// The index list is rebuilt from the open file. A closed table has no indexes.
void TTable::UpdateIndexDefs() {
  indexDefs_.clear();
  if (!file_) return;
  const auto& h = file_->header();
  if (h.keyFields > 0) {
    TIndexDef d;
    // The primary index covers the first keyFields fields joined with ';', for example "Id;Line"
    // when there are two.
    for (int i = 0; i < h.keyFields; ++i) d.Fields += (i ? ";" : "") + h.fields[size_t(i)].name;
    d.Options = ixPrimary | ixUnique;
    indexDefs_.push_back(d);
  }
  // Maintained single-field secondary indexes sit beside the table as <table>.Xnn
  // (nn = the field number in hex); they are case-sensitive.
  std::error_code ec;
  fs::path p = HostFileName();
  std::string stem = p.stem().string();
  std::vector<int> numbers;
  for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    fs::path f = it->path();
    std::string ext = f.extension().string();
    // The extension includes its dot, so ".X03" has size 4. The stem must match the table's stem
    // with case ignored, and the letter after the dot must fold to 'X'.
    if (!iequals(f.stem().string(), stem) || ext.size() != 4 || pdx::foldCase(static_cast<unsigned char>(ext[1]), true) != 'X') continue;
    if (!std::isxdigit(static_cast<unsigned char>(ext[2])) || !std::isxdigit(static_cast<unsigned char>(ext[3]))) continue;
    // The two hex digits give the field number, so "orders.X0A" names field 10. Numbers outside
    // the table's fields and repeats, such as X0A beside x0A, are skipped.
    int n = std::stoi(ext.substr(2), nullptr, 16);
    if (n >= 1 && n <= int(h.fields.size()) && std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
  }
  // Secondary indexes are listed in field order. Each is named after its field and has no
  // case-insensitive option.
  std::sort(numbers.begin(), numbers.end());
  for (int n : numbers) {
    const std::string& name = h.fields[size_t(n - 1)].name;
    indexDefs_.push_back({name, name, 0});
  }
}

const std::vector<TIndexDef>& TTable::IndexDefs() const { return indexDefs_; }

void TTable::GetIndexNames(std::vector<std::string>& names) const {
  names.clear();
  for (const auto& d : indexDefs_) names.push_back(d.Name);
}

// An index name must match a defined index with case ignored. Each name in IndexFieldNames must be
// a dataset field or, while a file is open, a field of its header.
void TTable::CheckIndexExists() const {
  if (!indexName_.empty() &&
      std::none_of(indexDefs_.begin(), indexDefs_.end(), [&](const TIndexDef& d) { return iequals(d.Name, indexName_); }))
    throw EDatabaseError(Format("Index '%s' not found", {indexName_}));
  for (const auto& f : splitFields(indexFieldNames_))
    if (!FindField(f) && file_) {
      bool known = std::any_of(file_->header().fields.begin(), file_->header().fields.end(),
                               [&](const pdx::FieldDesc& d) { return iequals(d.name, f); });
      if (!known) throw EDatabaseError(Format("Field '%s' not found", {f}));
    }
}

// Setting an index name clears the index field names, and setting field names clears the name, so
// only one of them is ever in force.
void TTable::SetIndexName(const std::string& name) { ChangeIndex(name, ""); }

void TTable::SetIndexFieldNames(const std::string& fields) { ChangeIndex("", fields); }

// While closed, the new values are only stored and are checked at open. While active, a check that
// fails restores the previous pair before the error is passed on.
void TTable::ChangeIndex(const std::string& name, const std::string& fields) {
  std::string oldName = indexName_, oldFields = indexFieldNames_;
  indexName_ = name;
  indexFieldNames_ = fields;
  if (!Active()) return;
  try {
    CheckIndexExists();
  } catch (...) {
    indexName_ = oldName;
    indexFieldNames_ = oldFields;
    throw;
  }
  // A change of order drops any range, because range keys are read against the active index
  // fields.
  rangeLow_.reset();
  rangeHigh_.reset();
  Rebuild(true);
  ChangeMade(deDataSetChange);
}

// Index field names take priority over the index name. Otherwise the fields come from the index
// definition whose name matches.
std::string TTable::ActiveIndexFields() const {
  if (!indexFieldNames_.empty()) return indexFieldNames_;
  for (const auto& d : indexDefs_)
    if (iequals(d.Name, indexName_)) return d.Fields;
  return {};
}

bool TTable::ActiveIndexCaseInsensitive() const {
  // An order set by field names always compares text with case ignored.
  if (!indexFieldNames_.empty()) return true;
  for (const auto& d : indexDefs_)
    if (iequals(d.Name, indexName_)) return (d.Options & ixCaseInsensitive) != 0;
  return false;
}

// Field names that do not resolve to a dataset field are skipped, so the result may be shorter
// than the name list.
std::vector<int> TTable::ActiveKeyFields() const {
  std::vector<int> out;
  for (const auto& name : splitFields(ActiveIndexFields()))
    if (TField* f = FindField(name)) out.push_back(f->Index());
  return out;
}

int TTable::IndexFieldCount() const { return static_cast<int>(ActiveKeyFields().size()); }

// The position is checked against the resolved key fields, and out-of-range values raise a
// database error.
TField& TTable::IndexFields(int index) const {
  auto keys = ActiveKeyFields();
  if (index < 0 || index >= int(keys.size())) throw EDatabaseError("List index out of bounds (" + std::to_string(index) + ")");
  return Fields(keys[size_t(index)]);
}

namespace {

// The value of a field of a record as a key part.
void keyPartOf(const pdx::FieldDesc& f, const uint8_t* rec, int64_t& i, double& d, std::string_view& s, int& kind) {
  // kind stays 0 (null) unless the bytes decode. Text stops at the first zero byte or at the field
  // width; a logical with a zero byte is null.
  const uint8_t* p = rec + f.offset;
  kind = 0;
  switch (f.type) {
    case pdx::kAlpha: case pdx::kBytes: {
      const void* nul = std::memchr(p, 0, f.width);
      size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : f.width;
      s = {reinterpret_cast<const char*>(p), n};
      kind = 3;
      return;
    }
    case pdx::kShort: case pdx::kLong: case pdx::kAutoInc: case pdx::kDate: case pdx::kTime:
      if (pdx::DecodeInt(p, f.width, i)) kind = 1;
      return;
    case pdx::kLogical:
      // A nonzero logical byte yields 1 only when it equals 0x81, and 0 for any other nonzero
      // value.
      if (p[0]) { i = p[0] == 0x81; kind = 1; }
      return;
    case pdx::kNumber: case pdx::kCurrency: case pdx::kTimestamp:
      if (pdx::DecodeDouble(p, d)) kind = 2;
      return;
    case pdx::kBcd:
      if (pdx::DecodeBcdDouble(p, f.size, d)) kind = 2;
      return;
    default: return;
  }
}

int compareParts(int ka, int64_t ia, double da, std::string_view sa, int kb, int64_t ib, double db, std::string_view sb,
                 bool ci) {
  // A null part sorts before any value, and two nulls are equal. When either side is text, bytes
  // are compared with the case flag.
  if (ka == 0 || kb == 0) return ka == kb ? 0 : ka == 0 ? -1 : 1;   // null sorts first
  if (ka == 3 || kb == 3) return compareBytes(sa, sb, ci);
  if (ka == 1 && kb == 1) return ia < ib ? -1 : ia > ib ? 1 : 0;
  // Two integers compare exactly. A mix of integer and number is compared as doubles.
  double x = ka == 1 ? double(ia) : da, y = kb == 1 ? double(ib) : db;
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

// Values beyond the active key's field count are ignored, and fewer values give a partial key that
// later comparisons check only part by part. An empty value leaves that part null, except for text
// fields.
std::vector<TTable::KeyPart> TTable::ConvertKey(const std::vector<std::string>& values, bool) const {
  auto keys = ActiveKeyFields();
  if (keys.empty()) throw EDatabaseError("No index is active");
  std::vector<KeyPart> out;
  for (size_t k = 0; k < values.size() && k < keys.size(); ++k) {
    const pdx::FieldDesc& f = file_->header().fields[size_t(keys[k])];
    const std::string& v = values[k];
    KeyPart part;
    switch (f.type) {
      case pdx::kAlpha: case pdx::kBytes: part.kind = KeyPart::Text; part.s = v; break;
      case pdx::kShort: case pdx::kLong: case pdx::kAutoInc:
        if (!v.empty()) { part.kind = KeyPart::Int; part.i = StrToInt64(v); }
        break;
      case pdx::kLogical:
        if (!v.empty()) { part.kind = KeyPart::Int; part.i = iequals(v, "True") ? 1 : iequals(v, "False") ? 0 : StrToInt64(v) != 0; }
        break;
      case pdx::kDate:
        if (!v.empty()) { part.kind = KeyPart::Int; part.i = int64_t(StrToDate(v)) + pdx::kDateDelta; }
        break;
      case pdx::kTime:
        // Times become milliseconds of the day: "12:00" is 0.5 of a day, which gives 43200000.
        if (!v.empty()) { part.kind = KeyPart::Int; part.i = std::llround(StrToTime(v) * 86400000.0); }
        break;
      case pdx::kTimestamp:
        if (!v.empty()) {
          part.kind = KeyPart::Num;
          TDateTime dt = StrToDateTime(v);
          // Timestamps are shifted by the file's date delta, then converted to rounded
          // milliseconds, so they compare as numbers with the stored values.
          part.d = std::round((dt + double(pdx::kDateDelta)) * 86400000.0);
        }
        break;
      default:
        if (!v.empty()) { part.kind = KeyPart::Num; part.d = StrToFloat(v); }
        break;
    }
    out.push_back(std::move(part));
  }
  return out;
}

// Compares a record's key fields with the key part by part and returns the first difference. A key
// shorter than the index compares equal once its parts match.
int TTable::CompareKey(uint32_t record, const std::vector<KeyPart>& key, bool ci) const {
  auto keys = ActiveKeyFields();
  const uint8_t* rec = readers_->key.record(record);
  for (size_t k = 0; k < key.size() && k < keys.size(); ++k) {
    const pdx::FieldDesc& f = file_->header().fields[size_t(keys[k])];
    int64_t i = 0;
    double d = 0;
    std::string_view s;
    int kind;
    keyPartOf(f, rec, i, d, s, kind);
    int c = compareParts(kind, i, d, s, int(key[k].kind), key[k].i, key[k].d, key[k].s, ci);
    if (c) return c;
  }
  return 0;
}

void TTable::BaseOrder(std::vector<uint32_t>& order) {
  const uint32_t n = PhysicalRecordCount();
  order.resize(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  auto keys = ActiveKeyFields();
  const bool ci = ActiveIndexCaseInsensitive();
  // Keyed tables are stored in key order already; other orders are sorted here.
  const bool primary = indexFieldNames_.empty() && indexName_.empty();
  if (!keys.empty() && !primary) {
    const auto& fields = file_->header().fields;
    // A stable sort keeps physical order among records with equal keys. a and b are read through
    // separate readers so that fetching b's record does not go through the reader holding a's.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const uint8_t* ra = readers_->key.record(a);
      const uint8_t* rb = readers_->otherKey.record(b);
      for (int k : keys) {
        int64_t ia = 0, ib = 0;
        double da = 0, db = 0;
        std::string_view sa, sb;
        int ka, kb;
        keyPartOf(fields[size_t(k)], ra, ia, da, sa, ka);
        keyPartOf(fields[size_t(k)], rb, ib, db, sb, kb);
        int c = compareParts(ka, ia, da, sa, kb, ib, db, sb, ci);
        if (c) return c < 0;
      }
      return false;
    });
  }
  // Range bounds are inclusive: a record stays when it is at or above the low key and at or below
  // the high key. A missing bound leaves that side open.
  if (rangeLow_ || rangeHigh_) {
    std::vector<KeyPart> low, high;
    if (rangeLow_) low = ConvertKey(*rangeLow_, true);
    if (rangeHigh_) high = ConvertKey(*rangeHigh_, true);
    std::vector<uint32_t> in;
    for (uint32_t r : order)
      if ((!rangeLow_ || CompareKey(r, low, ci) >= 0) && (!rangeHigh_ || CompareKey(r, high, ci) <= 0)) in.push_back(r);
    order = std::move(in);
  }
}

// The view is in physical order when no range is set and either no order was chosen or the chosen
// one resolves to no fields.
bool TTable::BaseOrderIsPhysical() const {
  if (rangeLow_ || rangeHigh_) return false;
  return (indexFieldNames_.empty() && indexName_.empty()) || ActiveKeyFields().empty();
}

void TTable::SetRange(const std::optional<std::vector<std::string>>& low,
                      const std::optional<std::vector<std::string>>& high) {
  CheckActive();
  // Both bounds are converted before anything is stored, so a value that does not convert leaves
  // the previous range in force.
  if (low) ConvertKey(*low, true);     // raises on a value that does not convert
  if (high) ConvertKey(*high, true);
  rangeLow_ = low;
  rangeHigh_ = high;
  Rebuild(false);
  ChangeMade(deDataSetChange);
}

void TTable::CancelRange() {
  // With no range applied there is nothing to rebuild. While closed, clearing the range is enough.
  if (!RangeApplied()) return;
  rangeLow_.reset();
  rangeHigh_.reset();
  if (Active()) {
    Rebuild(true);
    ChangeMade(deDataSetChange);
  }
}

// Moves to the first row in the view whose key is at or after the given values, with case ignored,
// or to the last row when none is.
void TTable::FindNearest(const std::vector<std::string>& values) {
  CheckActive();
  auto key = ConvertKey(values, false);
  const auto& view = View();
  if (view.empty()) return;
  // A string key part matches as a prefix, case ignored.
  auto keys = ActiveKeyFields();
  for (size_t row = 0; row < view.size(); ++row) {
    std::vector<KeyPart> probe = key;
    const uint8_t* rec = readers_->otherKey.record(view[row]);
    for (size_t k = 0; k < probe.size() && k < keys.size(); ++k) {
      if (probe[k].kind != KeyPart::Text) continue;
      const auto& f = file_->header().fields[size_t(keys[k])];
      int64_t i;
      double d;
      std::string_view s;
      int kind;
      keyPartOf(f, rec, i, d, s, kind);
      // When the record's text is longer and begins with the probe, case ignored, the probe takes
      // the record's text so the two compare equal: a key of "Sm" matches "Smith".
      if (s.size() > probe[k].s.size() && compareBytes(s.substr(0, probe[k].s.size()), probe[k].s, true) == 0)
        probe[k].s = std::string(s);
    }
    if (CompareKey(view[row], probe, true) >= 0) {
      GotoBookmark(view[row]);
      return;
    }
  }
  GotoBookmark(view.back());
}

// Scans the view for the first exact match under the active index's case rule; when none is found,
// the position is left unchanged.
bool TTable::FindKey(const std::vector<std::string>& values) {
  CheckActive();
  auto key = ConvertKey(values, false);
  const bool ci = ActiveIndexCaseInsensitive();
  for (uint32_t r : View())
    if (CompareKey(r, key, ci) == 0) {
      GotoBookmark(r);
      return true;
    }
  return false;
}

void TTable::GotoCurrent(TTable& other) {
  CheckActive();
  other.CheckActive();
  // Both tables must resolve to the same file, with paths normalised and compared ignoring case. A
  // negative bookmark from the other table means it has no current record, so nothing moves.
  if (!iequals(fs::path(HostFileName()).lexically_normal().string(), fs::path(other.HostFileName()).lexically_normal().string()))
    throw EDatabaseError("Table is not on the same file");
  TBookmark b = other.GetBookmark();
  if (b < 0) return;
  GotoBookmark(b);
}
