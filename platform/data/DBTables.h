// The database engine's side of the data layer: sessions with their passwords,
// database aliases and Paradox tables (read-only). See DB.h for the usage sketch.
//
// Aliases: a table's DatabaseName is an alias or a folder. An alias NAME is looked
// up, in this order, in the environment variable WINHOST_ALIAS_<NAME> (NAME in
// capitals), in the [Aliases] section of the platform config file (WINHOST_CONFIG,
// default ~/.config/winhost/winhost.ini: "sound=D:\SOUNDS" or a host folder), and
// among the built-in ones ("sound" = the sample catalogue folder of the build).
// Windows-form values are mapped to host folders by the drive map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DB.h"

#include "ParadoxFile.h"

// The engine's errors this layer raises, each with its name, its code and its
// message (a format of what EngineError is given), once: X(Name, Code, Text).
#define DB_ENGINE_ERRORS(X)                                                                       \
  /* a damaged or unreadable table: its name, what is wrong */                                    \
  X(DBIERR_CORRUPT, 0x2101, "Table %s is damaged: %s")                                            \
  /* the engine cannot start (no such alias or folder): the code */                               \
  X(DBIERR_INIT_FAILED, 0x2108,                                                                   \
    "An error occurred while attempting to initialize the Borland Database Engine (error $%.4x)") \
  /* the table's name */                                                                          \
  X(DBIERR_NOSUCHTABLE, 0x2904, "Table does not exist: %s")                                       \
  /* a password refused: the table's name */                                                      \
  X(DBIERR_NOTSUFFTABLERIGHTS, 0x2A0A,                                                            \
    "Insufficient table rights for operation. Password is required: %s")

#define DB_ENGINE_ERROR_CODE(Name, Code, Text) Name = Code,
enum : int { DB_ENGINE_ERRORS(DB_ENGINE_ERROR_CODE) };
#undef DB_ENGINE_ERROR_CODE

// The engine error of a code of the list, its message made of args.
EDBEngineError EngineError(int code, const std::vector<FormatArg>& args);
// The engine's failure to start, with that code.
EDBEngineError EngineInitError(int code);

// A database session: the passwords handed to the engine and the alias lookup.
class TSession {
public:
  explicit TSession(std::string name = "Default");
  ~TSession();

  const std::string& SessionName() const { return name_; }

  // Passwords are kept in memory only; never logged or shown. An empty one adds nothing.
  void AddPassword(const std::string& password);
  void RemoveAllPasswords();

  // The "Enter password" prompt: asked with the table name when no password of
  // the session opens a protected table. Return true with the typed password
  // (OK), or false (Cancel), which raises the engine's error. Without a hook the
  // prompt answers Cancel.
  using TPasswordPrompt = std::function<bool(const std::string& tableName, std::string& password)>;
  void SetPasswordPrompt(TPasswordPrompt prompt) { prompt_ = std::move(prompt); }

  // Starts the engine on first use (idempotent).
  void Open();
  bool Active() const { return active_; }

  // The host folder of an alias or folder name; raises EngineInitError when
  // neither an alias nor an existing folder has that name.
  std::string DatabaseFolder(const std::string& databaseName) const;
  void GetAliasNames(std::vector<std::string>& names) const;

  // For the table: whether one of the session's passwords has this checksum.
  bool HasPasswordFor(uint32_t checksum) const;
  // Asks the prompt until a password matches (then adds it) or the user cancels.
  bool PromptForPassword(const std::string& tableName, uint32_t checksum);

private:
  std::string name_;
  bool active_ = false;
  std::vector<std::string> passwords_;
  TPasswordPrompt prompt_;
};

// The table file on the host, shared with every other open of the same file,
// with the file format's failures as the engine's errors: "Table %s is damaged:
// ...", or the missing password. The reading API for callers above the file
// format that need no dataset.
std::shared_ptr<const pdx::TableFile> OpenTableFile(const std::string& hostPath, const std::string& tableName,
                                                    const pdx::TableFile::AcceptKey& acceptKey);

// The default session, "Default", made on first use.
TSession& Session();

// The host folder an alias names, or nullopt (environment, config file, built-in).
std::optional<std::string> LookupAlias(std::string_view alias);

// An index of a table: its name ("" for the primary one), its fields separated
// by ";" and its options.
enum TIndexOption { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8 };
struct TIndexDef {
  std::string Name;
  std::string Fields;
  unsigned Options = 0;
};

class TTable : public TDataSet {
public:
  TTable();
  ~TTable() override;

  const char* ClassName() const override { return "TTable"; }
  bool InheritsFrom(std::string_view className) const override;

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);   // only while closed
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);      // only while closed
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }   // tables are always read-only here
  TSession& SessionRef() const { return *session_; }
  void SetSession(TSession& session) { session_ = &session; }
  TDataSource* MasterSource() const { return nullptr; }   // no master-detail links

  // The table's file on the host (valid after the table name is set).
  std::string HostFileName() const;
  // The field descriptions, read from the table's header without opening it.
  std::vector<TFieldDef> GetFieldDefs() const;
  int CodePage() const;   // of the open table, 0 when unknown

  // Indexes: the primary key (name "") and the secondary indexes beside the table.
  const std::vector<TIndexDef>& IndexDefs() const;   // valid after Open (or UpdateIndexDefs)
  void UpdateIndexDefs();
  void GetIndexNames(std::vector<std::string>& names) const;
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);            // clears IndexFieldNames
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& fields);   // clears IndexName
  // The fields of the active index (IndexFieldNames, else IndexName's, else the primary key).
  std::string ActiveIndexFields() const;
  bool ActiveIndexCaseInsensitive() const;
  int IndexFieldCount() const;
  TField& IndexFields(int index) const;

  // Index ranges on the active index: values as text for the first key fields,
  // converted to the key fields' types; nullopt leaves that end open. Both ends
  // are inclusive; a shorter list compares only that many key fields.
  void SetRange(const std::optional<std::vector<std::string>>& low,
                const std::optional<std::vector<std::string>>& high);
  void CancelRange();
  bool RangeApplied() const { return rangeLow_.has_value() || rangeHigh_.has_value(); }

  // Moves to the first row whose key is at least the values (case ignored on
  // strings, a string value matching as a prefix), or to the last row.
  void FindNearest(const std::vector<std::string>& values);
  // Moves to the row whose key equals the values; false (no move) when none.
  bool FindKey(const std::vector<std::string>& values);
  // Moves to the record that is current in the other table on the same file.
  void GotoCurrent(TTable& other);

protected:
  void InternalOpen(OpenResult& result) override;
  void InternalClose() override;
  uint32_t PhysicalRecordCount() const override;
  const uint8_t* PhysicalRecord(uint32_t index) const override;
  const uint8_t* CurrentRecord(uint32_t index) const override;
  TRecordAddressing RecordAddressing() const override;
  bool ScansInParts() const override;
  const uint8_t* ScanRecord(uint32_t index) const override;
  void RevealRecordBytes(uint32_t offset, uint32_t width) const override;
  size_t RevealRecordText(uint32_t offset, uint32_t width) const override;
  void ScanAhead(uint32_t index) const override;
  std::unique_ptr<TScanCursor> NewScanCursor() const override;
  std::vector<std::shared_ptr<const TFieldColumn>> FieldColumns(std::span<const TRecordBytes> fields) const override;
  void BaseOrder(std::vector<uint32_t>& order) override;
  bool BaseOrderIsPhysical() const override;
  std::span<const uint8_t> ReadBlob(const TField& field, const uint8_t* record) const override;

private:
  struct KeyPart;
  std::vector<int> ActiveKeyFields() const;   // field indexes
  std::vector<KeyPart> ConvertKey(const std::vector<std::string>& values, bool forRange) const;
  int CompareKey(uint32_t record, const std::vector<KeyPart>& key, bool caseInsensitive) const;
  void CheckIndexExists() const;
  std::span<const uint8_t> ReadBlobWith(pdx::TableFile::Reader& reader, const TField& field,
                                        const uint8_t* record) const;
  class ScanCursor;
  void ChangeIndex(const std::string& name, const std::string& fields);

  std::string databaseName_;
  std::string tableName_;
  bool readOnly_ = true;
  TSession* session_;
  std::string indexName_;
  std::string indexFieldNames_;
  std::vector<TIndexDef> indexDefs_;
  std::optional<std::vector<std::string>> rangeLow_;
  std::optional<std::vector<std::string>> rangeHigh_;
  // The file, shared with other tables on it, and this table's own cursors
  // over it: records of a protected file are decrypted into a cursor's buffer,
  // so each use that must outlive the others has its own.
  std::shared_ptr<const pdx::TableFile> file_;
  struct Readers {
    explicit Readers(const pdx::TableFile& f) : current(f), look(f), scan(f), key(f), otherKey(f), blob(f) {}
    pdx::TableFile::Reader current;    // the current row
    pdx::TableFile::Reader look;       // InspectRow
    pdx::TableFile::Reader scan;       // re-reads: the record under test, decrypted in parts
    pdx::TableFile::Reader key;        // key comparisons
    pdx::TableFile::Reader otherKey;   // the other side of a comparison
    pdx::TableFile::Reader blob;       // blob values
  };
  std::unique_ptr<Readers> readers_;
};

// The data-aware pack's table: publishes the record filter event and its options.
class TwwTable : public TTable {
public:
  const char* ClassName() const override { return "TwwTable"; }
  bool InheritsFrom(std::string_view className) const override;
  bool HasRecordFilter() const override { return true; }

  // The character appended to a prefix to make the upper end of its range.
  char NarrowSearchUpperChar() const { return upperChar_; }
  void SetNarrowSearchUpperChar(char c) { upperChar_ = c; }

private:
  char upperChar_ = static_cast<char>(0xFF);
};
