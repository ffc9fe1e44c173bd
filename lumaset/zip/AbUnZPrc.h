// The decompression engine of one ZIP entry. Compressed bytes come to the method
// in blocks: straight from the archive's read-ahead buffer (THandleStream::Peek)
// where the entry is not encrypted, else through a 4096-byte input buffer,
// decrypted on the fly, across the disks of a spanned set. Output goes to the
// output stream with the CRC-32 and progress: blocks of 32768 bytes or more as
// they stand, smaller pieces gathered in a 32768-byte buffer first.
//
//   TAbUnzipHelper h(archive.Stream, out, decoder,     // decoder may be nullptr
//                    {.CompressedSize = ..., .UncompressedSize = ..., .Method = 8});
//   uint32_t crc = h.Execute();                        // compare with the entry's CRC
//
// NewUnzipHelper (AbUnZper.h) sets one up for an entry of an archive.
//
// Methods: 0 Unstore, 8 Inflate, 1 Unshrink, 2-5 Unreduce, 6 Explode; others raise
// EAbZipInvalidMethod (after the password check of an encrypted entry).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "AbArcTyp.h"
#include "AbBufStm.h"
#include "AbDecompIo.h"
#include "AbZipCry.h"
#include "Streams.h"

// What the engine is told of one entry: its header's sizes and method
// settings, where progress and disk requests go, and for an entry of a spanned
// set, the set's name and open mode, the disk the entry starts on and the
// set's last disk. Every member has an initialiser, so that a designated
// list may leave out any of them.
struct TAbUnzipEntry {
  // The header's unsigned 32-bit values.
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
  uint8_t Method = 8;
  uint8_t DictionaryCode = 0;  // imploded: 2 for the 8K dictionary
  uint8_t TreeCount = 0;       // imploded: 3 with the literal tree
  TAbProgressRelay OnProgress{};
  TAbRequestNthDiskEvent OnRequestNthDisk{};
  bool Spanned = false;
  std::string ArchiveName{};
  uint16_t CurrentDisk = 0;
  // The set's last disk (its end record's disk number); no switch goes past it.
  uint16_t LastDisk = 0xFFFF;
  uint16_t OpenMode = 0;
  // The input stream's size when the caller knows it; -1: asked of the stream.
  int64_t InputSize = -1;
};

// The engine holds the entry's settings as it was told them; CurrentDisk
// follows the disk it reads.
class TAbUnzipHelper : public TAbUnzipEntry {
public:
  // InputStream is the archive's stream variable; a disk switch replaces what it holds.
  TAbUnzipHelper(TStream*& InputStream, TStream& OutputStream, TAbZDecoder* Decoder, const TAbUnzipEntry& Entry);
  virtual ~TAbUnzipHelper();
  TAbUnzipHelper(const TAbUnzipHelper&) = delete;
  TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;

  // Checks the password, decompresses, flushes; returns the CRC-32 of the output.
  uint32_t Execute();

  virtual void DoProgress(uint8_t Progress, bool& Abort);
  virtual void RequestNthDisk(uint8_t DiskNumber, bool& Abort);

  TStream& OutStream;
  uint32_t CRC = 0xFFFFFFFF;
  TAbZDecoder* Decoder;
  uint8_t LastPercent = 0;
  int64_t OutWritten = 0;  // bytes handed to OutStream
  int64_t CompressedLeft = 0;

private:
  friend class TAbEngineSource;
  friend class TAbEngineSink;
  TStream*& input_;
  int64_t inputSize_ = 0;  // the size of the stream input_ holds, taken when it is set
  // input_ when it reads ahead and the entry is not encrypted: blocks are taken
  // from its buffer.
  THandleStream* peekable_ = nullptr;
  uint8_t* outBuf_;  // output gathered for the next write (32768 bytes)
  uint8_t* inBuf_;   // encrypted input (4096 bytes), and that of a stream that does not read ahead
  int64_t outCount_ = 0;
  // The next block of the entry's compressed bytes (decrypted), valid until the
  // next call; empty once the entry is used up. EReadError where the archive
  // ends first.
  std::span<const uint8_t> nextBlock();
  // The entry's bytes left on the disk being read, after moving to the next disk
  // of a set when this one is used up.
  int64_t onThisDisk();
  // The encryption header's 12 bytes, as they stand in the archive.
  void readHeader(uint8_t (&Raw)[12]);
  // Takes Count bytes of output: written with the CRC and progress, gathered
  // first when they are few.
  void deliver(const uint8_t* Data, int64_t Count);
  void flushOutput();
  // Hands Count bytes of output to OutStream, with the CRC and progress.
  void flushBlock(const uint8_t* Block, int64_t Count);
  // Done bytes of the output as a percentage of the entry's size.
  uint8_t percent(int64_t Done) const;
  void setInput();
  void switchDisk();
  void unstore();
};
