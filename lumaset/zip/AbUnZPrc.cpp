#include "AbUnZPrc.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "AbConst.h"
#include "AbInflate.h"
#include "AbOldMethods.h"
#include "Abziptyp.h"

namespace {
constexpr int64_t kInBufSize = 4096;
constexpr int64_t kOutBufSize = 32768;

// An engine's buffers, output first and input after it. An extraction sets up
// an engine an entry: each thread keeps one set for its next engine.
thread_local std::unique_ptr<uint8_t[]> spareBuffers;

uint8_t* takeBuffers() { return spareBuffers ? spareBuffers.release() : new uint8_t[kOutBufSize + kInBufSize]; }

void giveBuffers(uint8_t* buffers) {
  if (spareBuffers)
    delete[] buffers;
  else
    spareBuffers.reset(buffers);
}
}  // namespace

// The methods' view of the engine: blocks of decrypted compressed bytes.
class TAbEngineSource : public TAbDecompSource {
public:
  explicit TAbEngineSource(TAbUnzipHelper& h) : h_(h) {}
  std::span<const uint8_t> NextBlock() override { return h_.nextBlock(); }

private:
  TAbUnzipHelper& h_;
};

// The methods' output: never past the entry's declared size, with the user's
// abort raised from the progress report of each write.
class TAbEngineSink : public TAbDecompSink {
public:
  explicit TAbEngineSink(TAbUnzipHelper& h) : h_(h) {}
  void Write(const uint8_t* data, size_t n) override {
    if (static_cast<int64_t>(n) > h_.UncompressedSize - h_.OutWritten - h_.outCount_) {
      if (h_.Method == 8) throw EAbZipInflateBlock("more output than the entry's uncompressed size");
      throw EAbZipBadCRC();  // more data than the entry holds
    }
    h_.deliver(data, static_cast<int64_t>(n));
  }

private:
  TAbUnzipHelper& h_;
};

TAbUnzipHelper::TAbUnzipHelper(TStream*& InputStream, TStream& OutputStream, TAbZDecoder* Decoder_,
                               const TAbUnzipEntry& Entry)
    : TAbUnzipEntry(Entry), OutStream(OutputStream), Decoder(Decoder_), input_(InputStream),
      outBuf_(takeBuffers()), inBuf_(outBuf_ + kOutBufSize) {
  inputSize_ = !input_ ? 0 : InputSize >= 0 ? InputSize : input_->Size();
  setInput();
}

TAbUnzipHelper::~TAbUnzipHelper() { giveBuffers(outBuf_); }

void TAbUnzipHelper::setInput() {
  peekable_ = nullptr;
  if (auto* handle = dynamic_cast<THandleStream*>(input_); handle && handle->ReadsAhead() && !Decoder)
    peekable_ = handle;
}

void TAbUnzipHelper::DoProgress(uint8_t Progress, bool& Abort) {
  // Progress only goes forward: after an abort the last flush reports nothing.
  if (OnProgress && Progress > LastPercent) {
    LastPercent = Progress;
    OnProgress(Progress, Abort);
  }
}

void TAbUnzipHelper::RequestNthDisk(uint8_t DiskNumber, bool& Abort) {
  if (OnRequestNthDisk) {
    OnRequestNthDisk(this, DiskNumber, Abort);
    return;
  }
  AbShowDiskPrompt(AbDiskNumRequest, AbDiskNumberShown(DiskNumber, uint32_t{CurrentDisk} + 1));
}

uint8_t TAbUnzipHelper::percent(int64_t Done) const {
  int64_t done = Done, total = UncompressedSize;
  while (total > INT32_MAX) {  // PercentOf works in 32 bits
    done >>= 1;
    total >>= 1;
  }
  return PercentOf(static_cast<int32_t>(std::min<int64_t>(done, INT32_MAX)), static_cast<int32_t>(total));
}

void TAbUnzipHelper::switchDisk() {
  // No set has a disk past its last one, and a disk that holds nothing cannot
  // carry the entry on: both end the entry instead of asking again and again.
  if (CurrentDisk >= LastDisk) throw EReadError();
  ++CurrentDisk;
  if (!dynamic_cast<TFileStream*>(input_)) throw EAbZipBadSpanStream();
  delete input_;
  input_ = nullptr;
  peekable_ = nullptr;
  const bool split = LastDisk != 0xFFFF && TAbZipArchive::IsSplitSet(ArchiveName, LastDisk);
  if (!split) {
    bool abort = false;
    RequestNthDisk(static_cast<uint8_t>(CurrentDisk + 1), abort);
    if (abort) throw EAbUserAbort();
  }
  std::string name = LastDisk != 0xFFFF ? TAbZipArchive::DiskFileName(ArchiveName, CurrentDisk, LastDisk) : ArchiveName;
  input_ = new TFileStream(name, OpenMode == fmCreate ? fmOpenRead : OpenMode, TFileKind::Regular);
  inputSize_ = input_->Size();
  setInput();
  if (inputSize_ == 0) throw EReadError();
}

int64_t TAbUnzipHelper::onThisDisk() {
  if (!input_) throw EReadError();
  if (Spanned && input_->Position() >= inputSize_) switchDisk();
  return std::min(CompressedLeft, std::max<int64_t>(inputSize_ - input_->Position(), 0));
}

std::span<const uint8_t> TAbUnzipHelper::nextBlock() {
  if (CompressedLeft <= 0) return {};
  const int64_t n = onThisDisk();
  std::span<const uint8_t> block;
  if (n > 0 && peekable_) {
    block = peekable_->Peek(n);
    peekable_->Seek(static_cast<int64_t>(block.size()), soCurrent);
  } else if (n > 0) {
    const int64_t got = input_->Read(inBuf_, std::min(n, kInBufSize));
    if (got > 0) {
      if (Decoder) Decoder->DecryptBuffer(inBuf_, static_cast<int>(got));
      block = {inBuf_, static_cast<size_t>(got)};
    }
  }
  if (block.empty()) throw EReadError();  // the archive ends before the entry's data do
  CompressedLeft -= static_cast<int64_t>(block.size());
  return block;
}

void TAbUnzipHelper::readHeader(uint8_t (&Raw)[12]) {
  // Read like the data after it: a header that a disk ends inside goes on at the
  // start of the next disk.
  for (size_t have = 0; have < sizeof Raw;) {
    const int64_t n = std::min<int64_t>(onThisDisk(), static_cast<int64_t>(sizeof Raw - have));
    const int64_t got = n > 0 ? input_->Read(Raw + have, n) : 0;
    if (got <= 0) throw EReadError();
    have += static_cast<size_t>(got);
    CompressedLeft -= got;
  }
}

void TAbUnzipHelper::deliver(const uint8_t* Data, int64_t Count) {
  while (Count > 0) {
    if (outCount_ == 0 && (Count >= kOutBufSize || OutWritten + Count == UncompressedSize)) {
      // Bytes that would be written as soon as they were gathered are written
      // from where they stand.
      flushBlock(Data, Count);
      return;
    }
    const int64_t k = std::min(Count, kOutBufSize - outCount_);
    std::memcpy(outBuf_ + outCount_, Data, static_cast<size_t>(k));
    outCount_ += k;
    Data += k;
    Count -= k;
    if (outCount_ == kOutBufSize || OutWritten + outCount_ == UncompressedSize) flushOutput();
  }
}

void TAbUnzipHelper::flushOutput() {
  const int64_t n = outCount_;
  outCount_ = 0;
  flushBlock(outBuf_, n);
}

void TAbUnzipHelper::flushBlock(const uint8_t* Block, int64_t Count) {
  // The CRC and the progress go by pieces of the output buffer's size, so that
  // the user's abort is seen as often for a large block as for gathered bytes,
  // and stops it before it is written; the block is written in one piece.
  int64_t done = 0;
  do {
    const int64_t k = std::min(Count - done, kOutBufSize);
    UpdateCrc32(CRC, Block + done, static_cast<size_t>(k));
    done += k;
    bool abort = false;
    DoProgress(percent(OutWritten + done), abort);
    if (abort) throw EAbUserAbort();
  } while (done < Count);
  OutStream.WriteBuffer(Block, Count);
  OutWritten += Count;
}

void TAbUnzipHelper::unstore() {
  while (CompressedLeft > 0) {
    const std::span<const uint8_t> block = nextBlock();
    // Stored data longer than the entry's declared size is refused, not written.
    if (static_cast<int64_t>(block.size()) > UncompressedSize - OutWritten - outCount_) throw EAbZipBadCRC();
    deliver(block.data(), static_cast<int64_t>(block.size()));
  }
}

uint32_t TAbUnzipHelper::Execute() {
  CompressedLeft = CompressedSize;
  outCount_ = 0;
  std::exception_ptr failure;
  try {
    // A size that reaches past the end of the archive is refused before any byte is
    // written (a spanned entry may go on on the next disk).
    if (!Spanned && input_ && CompressedSize > inputSize_ - input_->Position()) throw EReadError();
    if (Decoder) {
      // An encrypted entry holds at least its 12-byte encryption header.
      if (CompressedSize < 12) throw EReadError();
      uint8_t raw[12];
      readHeader(raw);
      Decoder->CheckEncryptionHeader(raw);
    }
    TAbEngineSource source(*this);
    TAbEngineSink sink(*this);
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(UncompressedSize, 0));
    switch (Method) {
      case 0: unstore(); break;
      case 1: Unshrink(source, sink, size); break;
      case 2:
      case 3:
      case 4:
      case 5: Unreduce(source, sink, Method - 1, size); break;
      case 6: {
        uint16_t flags = static_cast<uint16_t>((DictionaryCode == 2 ? 2 : 0) | (TreeCount == 3 ? 4 : 0));
        Explode(source, sink, flags, size);
        break;
      }
      case 8: Inflate(source, sink); break;
      default: throw EAbZipInvalidMethod();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // What was gathered is written also after a failure; a failed write wins.
  flushOutput();
  if (failure) std::rethrow_exception(failure);
  return CRC ^ 0xFFFFFFFF;
}
