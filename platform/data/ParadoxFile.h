// The Paradox file format, read-only: the .DB header, fields and records, the
// .MB blob file, the .PX primary index, the cipher of protected tables and the
// encodings of values inside records. This layer knows nothing of datasets;
// the data layer above it (DB.h, DBTables.h) uses it.
//
// Tables are read from read-only mappings of their files, taken as a snapshot
// of the size they had when opened: every length and block number read from a
// file is checked against that size before use, so a damaged file raises
// pdx::FormatError and nothing is read past its end. A file cut shorter while
// it is mapped does not bring the process down: the vanished pages read as
// zeros (see winhost::MappedFile, which maps the files: this layer reads
// bytes) and the table reports that it changed.
//
// Records of a plain table are read in place; those of a protected table are
// decrypted by a Reader, a 256-byte chunk of a block at a time as records
// ask for them, or only the bytes of the fields a scan reads. Re-reads that
// test a field or two of every record can read those fields from columns
// instead (TableFile::columns), kept within a fixed budget.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "MappedFiles.h"
#include "RecordEncode.h"

namespace pdx {

class FormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A protected table that the caller's acceptKey refused to open.
class AccessDenied : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Field type codes of the .DB header.
enum : uint8_t {
  kAlpha = 0x01, kDate = 0x02, kShort = 0x03, kLong = 0x04, kCurrency = 0x05, kNumber = 0x06,
  kLogical = 0x09, kMemo = 0x0C, kBinary = 0x0D, kFmtMemo = 0x0E, kOle = 0x0F, kGraphic = 0x10,
  kTime = 0x14, kTimestamp = 0x15, kAutoInc = 0x16, kBcd = 0x17, kBytes = 0x18
};

bool IsBlobCode(uint8_t code);

struct FieldDesc {
  std::string name;
  uint8_t type = 0;
  uint8_t size = 0;      // the size byte as stored
  uint16_t offset = 0;   // in the record
  uint16_t width = 0;    // bytes in the record
};

struct Header {
  uint16_t recordSize = 0;
  uint16_t headerSize = 0;
  uint8_t fileType = 0;
  uint32_t blockSize = 0;
  uint32_t numRecords = 0;
  uint16_t fileBlocks = 0;
  uint16_t firstBlock = 0;
  uint16_t lastBlock = 0;
  uint16_t keyFields = 0;
  uint8_t versionId = 0;
  uint32_t encryptionKey = 0;   // 0 when not protected
  uint16_t codePage = 0;        // 0 when the header has none
  uint32_t autoIncrement = 0;
  std::string tableName;
  std::string sortOrderName;
  std::vector<FieldDesc> fields;
};

// Parses the header of a .DB (no data blocks read). Raises FormatError.
Header ParseHeader(std::span<const uint8_t> file);

// One leaf entry of a primary index (.PX): the first key of a data block, as
// stored, and the block it points to with its record count.
struct IndexEntry {
  uint32_t indexBlock = 0;
  std::vector<uint8_t> key;   // the key fields' stored bytes
  int64_t dataBlock = 0;
  int64_t records = 0;
  int64_t third = 0;
};
struct PrimaryIndex {
  std::vector<FieldDesc> keyFields;   // type, size, offset, width (no names)
  uint16_t rootBlock = 0;
  uint8_t levels = 0;
  std::vector<IndexEntry> entries;    // leaf level, in key order
};
// Reads a .PX from its root down (the block chain mixes levels). Decrypts its
// blocks when it is protected. Raises FormatError.
PrimaryIndex ReadPrimaryIndex(std::vector<uint8_t> px);

// The cipher (format notes 8): one 256-byte chunk, in place. These are the
// plain statement of the transform; the block and blob readers use a faster
// form of the same transform, tested against these.
void EncryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
void DecryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
// The checksum of a password as stored in the header (0 for an empty one).
uint32_t PasswordChecksum(std::string_view password);
// Whole .DB data blocks (blockNumber 1-based) and whole .MB files, in place.
void CryptDbBlock(uint8_t* block, uint32_t blockSize, uint32_t blockNumber, uint32_t key, bool encrypt);
void CryptMbFile(std::span<uint8_t> mb, uint32_t key, bool encrypt);
// Decrypts `chunks` 256-byte chunks from `in` to `out` (which must not overlap):
// the chunks of a .DB block from its chunk `firstChunk` on, or of the .MB.
void DecryptDbChunks(const uint8_t* in, uint8_t* out, size_t chunks, uint32_t blockNumber, uint32_t firstChunk,
                     uint32_t key);
void DecryptMbChunks(const uint8_t* in, uint8_t* out, size_t chunks, uint32_t key);
// The ways those run, slowest first: the portable loop, and the vector forms
// for processors with AVX2 and with AVX-512 VBMI. All give the same bytes.
enum class DecryptPath { Portable, Avx2, Vbmi };
bool DecryptPathRuns(DecryptPath path);   // whether this processor runs it
const char* DecryptPathKey(DecryptPath path);   // "portable", "avx2", "vbmi"
// The path for a setting naming one by its key: the fastest this processor
// runs up to that one (the fastest of all for no setting or another text).
DecryptPath DecryptPathFor(const char* setting);
// The path the readers take: the one for the environment variable
// WINHOST_DECRYPT_PATH as the program starts.
DecryptPath DecryptPathInUse();
// As above by a given path, or the fastest slower one where the processor
// does not run it.
void DecryptDbChunks(const uint8_t* in, uint8_t* out, size_t chunks, uint32_t blockNumber, uint32_t firstChunk,
                     uint32_t key, DecryptPath path);
void DecryptMbChunks(const uint8_t* in, uint8_t* out, size_t chunks, uint32_t key, DecryptPath path);

// Value decoding of the record encodings (format notes 4).
bool AllZero(const uint8_t* p, size_t n);
// DecodeInt16 and DecodeInt32: see RecordEncode.h.
bool DecodeIntAnyWidth(const uint8_t* p, size_t n, int64_t& value);
// A stored integer of n bytes; false = NULL.
inline bool DecodeInt(const uint8_t* p, size_t n, int64_t& value) {
  if (n == 2) return DecodeInt16(p, value);
  if (n == 4) return DecodeInt32(p, value);
  return DecodeIntAnyWidth(p, n, value);
}
bool DecodeDouble(const uint8_t* p, double& value);          // false = NULL
// BCD: the digits as text with a sign and a point, junk nibbles as hex letters.
bool DecodeBcdText(const uint8_t* p, int decimals, std::string& text);
bool DecodeBcdDouble(const uint8_t* p, int decimals, double& value);
constexpr int64_t kDateDelta = 693594;   // day number of 1899-12-30, the zero of TDateTime

// The bytes of a record that a reader of one field reads.
struct FieldBytes {
  uint16_t offset = 0;
  uint16_t width = 0;
};

// One field of every record, as stored (decrypted), record after record in
// the order of the block chain: the bytes of record i at i * width.
struct Column {
  FieldBytes field;
  // Its own memory (see winhost::AllocateLargeBlock).
  winhost::LargeBlock bytes;
  const uint8_t* of(uint32_t index) const { return bytes.get() + size_t(index) * field.width; }
};

class TableFile {
public:
  using AcceptKey = std::function<bool(uint32_t key)>;

  // Maps table.DB and, when a field needs it and the file exists, table.MB.
  // When the table is protected, acceptKey is asked whether the caller may
  // open it (it may prompt); false raises AccessDenied.
  static std::unique_ptr<TableFile> Load(const std::string& hostDbPath, const AcceptKey& acceptKey);
  // The same, shared: every caller that opens the same unchanged file gets the
  // one TableFile (its mappings and record index), as long as one holds it.
  static std::shared_ptr<const TableFile> Share(const std::string& hostDbPath, const AcceptKey& acceptKey);
  // The same over bytes in memory (mb may be empty).
  static std::unique_ptr<TableFile> FromBytes(std::vector<uint8_t> db, std::vector<uint8_t> mb,
                                              const AcceptKey& acceptKey);
  ~TableFile();

  const Header& header() const { return header_; }
  uint32_t recordCount() const { return recordCount_; }
  bool isProtected() const { return header_.encryptionKey != 0; }
  // Whether one of the files was cut shorter while mapped (see winhost::MappedFile).
  bool changed() const;

  // Plain tables: every record in place, for callers that address records
  // without a call each; nullptr for a protected table (use a Reader).
  const uint8_t* const* recordTable() const { return inPlace_.empty() ? nullptr : inPlace_.data(); }

  // A record that stays valid as long as the TableFile. A protected table
  // decrypts the record's block on first use and keeps it, so a caller that
  // walks a whole protected table this way ends up holding all of it; the
  // data layer reads through Readers instead.
  const uint8_t* record(uint32_t index) const;
  // A blob value of a record (its bytes in the record, or in the .MB); raises
  // FormatError when its descriptor is bad. The view of a protected table's
  // .MB value lasts until the next call of blob().
  std::span<const uint8_t> blob(const FieldDesc& field, const uint8_t* record) const;

  // What the columns of one file may hold together. A column holds a field's
  // bytes once per record: the two bytes of a short integer of a million
  // records take 2 MB, a 24-byte text 24 MB; a field wider than the budget
  // allows gets none.
  static constexpr size_t kColumnBudget = size_t(64) << 20;
  // The columns of these fields, one for each in the same order, made when
  // first asked for (a pass over the records that reads those fields only)
  // and kept while they fit the budget: the ones used longest ago make room.
  // None when they do not fit the budget together. A column given out stays
  // valid as long as its holder keeps it, even once the file drops it.
  // A call made while columns are being made ahead waits for them.
  std::vector<std::shared_ptr<const Column>> columns(std::span<const FieldBytes> fields) const;
  // For a caller that will filter on the table's short fields (a dataset
  // browsing it): on a table of at least kAheadFrom records, starts making
  // the columns of its numbers, dates, times and logicals (8 bytes or fewer
  // each) on a thread of its own, in the order of the fields, as many as fit
  // a quarter of the budget; the first call does, later ones do nothing. A
  // filter on one of them then finds its column made; the pass that makes
  // them reads every page of the table while the caller goes on. A caller
  // that only reads records (a query) does not call it, and no column is
  // made for it.
  void makeColumnsAhead() const;
  static constexpr uint32_t kAheadFrom = 32768;
  // A smaller budget than kColumnBudget (0: no columns); the columns kept
  // are dropped.
  void setColumnBudget(size_t bytes) const;
  // The columns made ahead are done (at once when there are none).
  void awaitColumnsAhead() const;
  // What the columns kept take now, in bytes.
  size_t columnBytes() const;

  // A cursor over the records with a buffer of its own: what it returns stays
  // valid until its next call of the same kind. Reading a plain table costs
  // nothing more than record(); a protected one decrypts the 256-byte chunks
  // of a block as records ask for them, each chunk once while the cursor stays
  // in that block.
  class Reader {
  public:
    explicit Reader(const TableFile& file);
    const uint8_t* record(uint32_t index);
    std::span<const uint8_t> blob(const FieldDesc& field, const uint8_t* record);
    const TableFile& file() const { return *file_; }

    // A record of which only the bytes asked for are made readable: locate()
    // gives its place without decrypting any of it, reveal() and revealText()
    // decrypt what a reader of one field needs. A scan that reads a field or
    // two of each record thus reads little more of the file than those
    // fields. A plain table's record is readable whole at once. The bytes not
    // revealed hold anything until revealed; record() reveals them all.
    const uint8_t* locate(uint32_t index);
    // Bytes [offset, offset + width) of the record last located (the record's
    // end bounds them).
    void reveal(uint32_t offset, uint32_t width);
    // A text of the record last located that ends at its first 00 or after
    // width bytes: revealed up to that end, whose length it returns.
    size_t revealText(uint32_t offset, uint32_t width);
    // Asks the memory for the bytes of a record further on that the records
    // revealed so far had revealed (a plain table's: its first lines), so
    // that they are at hand when it is read.
    void prefetch(uint32_t index);

  private:
    void enter(uint32_t index);   // the block of a record, nothing decrypted yet
    void decryptChunks(uint32_t from, uint32_t to);   // chunks [from, to) of the block
    const TableFile* file_;
    std::vector<uint8_t> block_;
    uint32_t first_ = 0;   // the records block_ holds: first_ and count_ after it
    uint32_t count_ = 0;
    const uint8_t* rec_ = nullptr;   // the record last located
    uint32_t at_ = 0;      // its offset in block_ (a protected table)
    const uint8_t* cipher_ = nullptr;   // the block in the file
    std::vector<uint64_t> done_;        // the chunks of block_ decrypted
    alignas(64) uint8_t perm_[256];     // the chunk permutation of the block (its number's low byte)
    int permOf_ = -1;                   // the low byte perm_ was made for
    // What reveals asked for (the first few fields), for prefetch().
    struct Revealed {
      uint16_t offset, width;
      bool text;
      uint16_t reach;   // a text: about how many bytes of it the records revealed
    };
    Revealed revealed_[4];
    int revealedCount_ = 0;
    void noteRevealed(uint32_t offset, uint32_t width, bool text);
    void noteReach(uint32_t offset, size_t length);
    // The block prefetch() last looked at.
    uint32_t aheadFirst_ = 0, aheadCount_ = 0;
    const uint8_t* aheadCipher_ = nullptr;
    uint8_t aheadLow_ = 0;
    std::vector<uint8_t> blob_;
  };

private:
  TableFile() = default;
  void init(const AcceptKey& acceptKey);
  void readChain();
  // Which block of the chain holds a record, and where in it.
  uint32_t blockOf(uint32_t index) const;
  // A protected block of the chain, decrypted (zeros past a cut end).
  void decryptBlock(uint32_t chainIndex, uint8_t* out) const;
  // The plain bytes of the .MB from offset on, at most n of them (fewer at
  // the end of the file); a protected .MB is decrypted into `scratch`.
  std::span<const uint8_t> mbBytes(size_t offset, size_t n, std::vector<uint8_t>& scratch) const;
  std::span<const uint8_t> readBlob(const FieldDesc& field, const uint8_t* record, std::vector<uint8_t>& scratch) const;

  Header header_;
  std::span<const uint8_t> db_;
  std::span<const uint8_t> mb_;
  bool mbEncrypted_ = false;
  // What keeps the bytes: the mappings, or the buffers given to FromBytes.
  std::shared_ptr<const winhost::MappedFile> dbMap_, mbMap_;
  std::vector<uint8_t> dbOwned_, mbOwned_;

  struct ChainBlock {
    uint32_t number;        // the block's 1-based number in the file
    uint32_t firstRecord;   // the index of its first record
    uint32_t count;
  };
  std::vector<ChainBlock> chain_;
  uint32_t recordCount_ = 0;
  std::vector<const uint8_t*> inPlace_;   // plain tables
  // The rows of the cipher that depend on the key only (TA and TB read from
  // the key's two bytes on).
  alignas(64) uint8_t keyTa_[256];
  alignas(64) uint8_t keyTb_[256];
  // record() of a protected table: the blocks decrypted so far.
  mutable std::vector<std::unique_ptr<uint8_t[]>> kept_;
  // The columns kept, each with the number of the request that last used it.
  struct KeptColumn {
    std::shared_ptr<const Column> column;
    uint64_t lastUse;
  };
  mutable std::vector<KeptColumn> columns_;
  mutable size_t columnBudget_ = kColumnBudget;
  mutable uint64_t columnRequests_ = 0;
  std::shared_ptr<const Column> makeColumn(FieldBytes field) const;
  std::vector<std::shared_ptr<const Column>> keepColumns(std::span<const FieldBytes> fields) const;
  // The thread making the columns ahead, started once; joined by the first
  // caller that needs the columns after it started, or by the destructor.
  mutable std::mutex aheadMutex_;
  mutable bool aheadAsked_ = false;
  mutable std::thread ahead_;
  mutable std::vector<uint8_t> blobScratch_;
};

}  // namespace pdx
