// Method 8 (deflated): decodes the whole of one entry's data, after RFC 1951.
//
// Every stream that is not valid deflate data ends with EAbZipInflateBlock
// ("Cannot inflate block"); so does a stream whose data end before its final
// block does. Bytes after the final block are ignored. Errors of the source and
// the sink (a read error, the declared size passed, an abort) pass unchanged.
#pragma once

#include "AbDecompIo.h"

#include <cstdint>

void Inflate(TAbDecompSource& in, TAbDecompSink& out);

// Which decoding loop runs the literal/length and distance codes. Both give
// the same bytes and the same errors on every input; the tests hold them to it.
enum class TAbInflatePath : uint8_t {
  ipFast,          // 64-bit bit buffer refilled a word at a time, word-wise match copies,
                   // with the processor's optional instructions where it has them (BMI2)
  ipPlain,         // one symbol at a time through need/bits/drop, bytes copied one by one
  ipFastBaseline,  // the fast loop without optional instructions, as on any processor
};

void Inflate(TAbDecompSource& in, TAbDecompSink& out, TAbInflatePath path);
