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
}  // namespace

// The methods' view of the engine: blocks of decrypted compressed bytes.
class TAbEngineSource : public TAbDecompSource {
public:
  explicit TAbEngineSource(TAbUnzipHelper& h) : h_(h) {}
  std::span<const uint8_t> NextBlock() override {
    if (h_.InIndex > h_.InCount) {  // nothing left of the current block
      if (h_.readBlock() == 0) {
        h_.EndOfInput = true;
        return {};
      }
      h_.InIndex = 1;
    }
    std::span<const uint8_t> block(h_.InBuf + h_.InIndex, static_cast<size_t>(h_.InCount - h_.InIndex + 1));
    h_.InIndex = h_.InCount + 1;
    h_.CurrentByte = block.back();
    return block;
  }

private:
  TAbUnzipHelper& h_;
};

// The methods' output: into OutBuf, never past the entry's declared size, with the
// user's abort raised from the progress report of each flush.
class TAbEngineSink : public TAbDecompSink {
public:
  explicit TAbEngineSink(TAbUnzipHelper& h) : h_(h) {}
  void Write(const uint8_t* data, size_t n) override {
    if (static_cast<int64_t>(n) > h_.UncompressedSize - h_.OutWritten - h_.OutCount) {
      if (h_.Method == 8) throw EAbZipInflateBlock("more output than the entry's uncompressed size");
      throw EAbZipBadCRC();  // more data than the entry holds
    }
    while (n > 0) {
      size_t room = static_cast<size_t>(kOutBufSize - h_.OutCount);
      size_t k = std::min(n, room);
      if (h_.OutCount == 0 && (k == kOutBufSize || h_.OutWritten + int64_t(k) == h_.UncompressedSize)) {
        // A block that would be flushed as soon as it was in OutBuf is flushed from
        // where it stands.
        h_.flushBlock(data, static_cast<int64_t>(k));
        data += k;
        n -= k;
        continue;
      }
      std::memcpy(h_.OutBuf + h_.OutCount, data, k);
      h_.OutCount += static_cast<int64_t>(k);
      data += k;
      n -= k;
      if (h_.OutCount == kOutBufSize || h_.OutWritten + h_.OutCount == h_.UncompressedSize) h_.FlushOutput();
    }
  }

private:
  TAbUnzipHelper& h_;
};

TAbUnzipHelper::TAbUnzipHelper(TStream*& InputStream, TStream& OutputStream, TAbZDecoder* Decoder_,
                               const TAbUnzipEntry& Entry)
    : TAbUnzipEntry(Entry),
      OutStream(OutputStream),
      Decoder(Decoder_),
      OutBuf(new uint8_t[kOutBufSize]),
      input_(InputStream) {
  inputSize_ = !input_ ? 0 : InputSize >= 0 ? InputSize : input_->Size();
}

TAbUnzipHelper::~TAbUnzipHelper() {
  delete BufferedOut;
  delete[] OutBuf;
}

void TAbUnzipHelper::DoProgress(uint8_t Progress, bool& Abort) {
  if (OnProgress && Progress != LastPercent) {
    LastPercent = Progress;
    OnProgress(Progress, Abort);
  }
}

void TAbUnzipHelper::RequestNthDisk(uint8_t DiskNumber, bool& Abort) {
  if (OnRequestNthDisk) {
    OnRequestNthDisk(this, DiskNumber, Abort);
    return;
  }
  AbShowDiskPrompt(AbDiskNumRequest, DiskNumber);
}

uint8_t TAbUnzipHelper::percent() const {
  int64_t done = OutWritten, total = UncompressedSize;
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
  const bool split = LastDisk != 0xFFFF && TAbZipArchive::IsSplitPart(ArchiveName, CurrentDisk, LastDisk);
  if (!split) {
    bool abort = false;
    RequestNthDisk(static_cast<uint8_t>(CurrentDisk + 1), abort);
    if (abort) throw EAbUserAbort();
  }
  std::string name = LastDisk != 0xFFFF ? TAbZipArchive::DiskFileName(ArchiveName, CurrentDisk, LastDisk) : ArchiveName;
  input_ = new TFileStream(name, OpenMode == fmCreate ? fmOpenRead : OpenMode);
  inputSize_ = input_->Size();
  if (inputSize_ == 0) throw EReadError();
}

int64_t TAbUnzipHelper::readBlock() {
  if (CompressedLeft <= 0) return 0;
  if (!input_) throw EReadError();
  if (Spanned && input_->Position() >= inputSize_) switchDisk();
  int64_t available = inputSize_ - input_->Position();
  int64_t n = std::min({CompressedLeft, kInBufSize, std::max<int64_t>(available, 0)});
  InCount = n > 0 ? input_->Read(InBuf + 1, n) : 0;
  if (InCount <= 0) {
    InCount = 0;
    throw EReadError();  // the archive ends before the entry's data do
  }
  if (Decoder) Decoder->DecryptBuffer(InBuf + 1, static_cast<int>(InCount));
  CompressedLeft -= InCount;
  EndOfInput = false;
  return InCount;
}

void TAbUnzipHelper::FillInput() {
  if (CompressedLeft <= 0) {
    EndOfInput = true;
    InIndex = InCount + 1;
    return;
  }
  readBlock();
  CurrentByte = InBuf[1];
  InIndex = 2;
}

void TAbUnzipHelper::NextByte() {
  if (InIndex <= InCount) {
    CurrentByte = InBuf[InIndex++];
  } else {
    FillInput();
  }
}

void TAbUnzipHelper::PutByte(uint8_t B) {
  if (OutWritten + OutCount >= UncompressedSize) throw EAbZipBadCRC();  // never past the declared size
  OutBuf[OutCount++] = B;
  if (OutCount == kOutBufSize || OutWritten + OutCount == UncompressedSize) FlushOutput();
}

void TAbUnzipHelper::FlushOutput() {
  const int64_t n = OutCount;
  OutCount = 0;
  flushBlock(OutBuf, n);
}

void TAbUnzipHelper::flushBlock(const uint8_t* Block, int64_t Count) {
  BufferedOut->Write(Block, Count);
  OutWritten += Count;
  UpdateCrc32(CRC, Block, static_cast<size_t>(Count));
  bool abort = false;
  DoProgress(percent(), abort);
  if (abort) throw EAbUserAbort();
}

void TAbUnzipHelper::Unstore() {
  do {
    if (Spanned && input_ && input_->Position() >= inputSize_ && CompressedLeft > 0) switchDisk();
    if (!input_) throw EReadError();
    int64_t available = std::max<int64_t>(inputSize_ - input_->Position(), 0);
    int64_t n = std::min({CompressedLeft, kInBufSize, available});
    // The block is read where the output buffer will hold it, so that stored bytes
    // are copied once on their way; an output in memory takes them from InBuf.
    uint8_t* block = InBuf + 1;
    const bool inPlace = !BufferedOut->PassThrough() && n > 0;
    if (inPlace) block = BufferedOut->WriteSpace(n);
    InCount = n > 0 ? input_->Read(block, n) : 0;
    if (InCount <= 0 && CompressedLeft > 0) throw EReadError();
    InCount = std::max<int64_t>(InCount, 0);
    if (Decoder) Decoder->DecryptBuffer(block, static_cast<int>(InCount));
    // Stored data longer than the entry's declared size is refused, not written.
    if (InCount > UncompressedSize - OutWritten) throw EAbZipBadCRC();
    UpdateCrc32(CRC, block, static_cast<size_t>(InCount));
    if (inPlace)
      BufferedOut->Wrote(InCount);
    else
      BufferedOut->Write(block, InCount);
    OutWritten += InCount;
    CompressedLeft -= InCount;
    bool abort = false;
    DoProgress(percent(), abort);
    if (abort) throw EAbUserAbort();
  } while (CompressedLeft > 0);
  OutCount = 0;
}

uint32_t TAbUnzipHelper::Execute() {
  BufferedOut = new TAbBufferedStream(OutStream, kOutBufSize);
  CompressedLeft = CompressedSize;
  InCount = 0;
  InIndex = 1;
  std::exception_ptr failure;
  try {
    // A size that reaches past the end of the archive is refused before any byte is
    // written (a spanned entry may go on on the next disk).
    if (!Spanned && input_ && CompressedSize > inputSize_ - input_->Position()) throw EReadError();
    if (Decoder) {
      // An encrypted entry holds at least its 12-byte encryption header.
      if (CompressedSize < 12) throw EReadError();
      Decoder->CheckEncryptionHeader();
      CompressedLeft -= 12;
    }
    TAbEngineSource source(*this);
    TAbEngineSink sink(*this);
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(UncompressedSize, 0));
    switch (Method) {
      case 0: Unstore(); break;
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
  try {
    FlushOutput();
    BufferedOut->Finish();
  } catch (...) {
    delete BufferedOut;
    BufferedOut = nullptr;
    throw;
  }
  delete BufferedOut;
  BufferedOut = nullptr;
  if (failure) std::rethrow_exception(failure);
  return CRC ^ 0xFFFFFFFF;
}
