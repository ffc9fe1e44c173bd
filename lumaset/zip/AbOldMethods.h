// The oldest methods: 1 (shrunk), 2 to 5 (reduced, factor 1 to 4) and 6 (imploded).
// Each decodes one entry's data, which ends after uncompressedSize bytes of output.
//
// Output is never more than uncompressedSize bytes. Data that no encoder could have
// written (a code size past 13 bits, a code chain longer than the table, a follower
// set of more than 32 bytes or an index past its end, tree lengths for more symbols
// than the tree holds) raise EAbZipBadCRC, the error the damaged entry ends with
// anyway. A stream that ends early stops the output where it ends.
#pragma once

#include "AbDecompIo.h"

void Unshrink(TAbDecompSource& in, TAbDecompSink& out, uint64_t uncompressedSize);
void Unreduce(TAbDecompSource& in, TAbDecompSink& out, int factor, uint64_t uncompressedSize);
// gpFlags: the entry's general-purpose bits (bit 1: 8K dictionary, bit 2: three trees).
void Explode(TAbDecompSource& in, TAbDecompSink& out, uint16_t gpFlags, uint64_t uncompressedSize);

// How Explode finds a Shannon-Fano symbol: through a lookup table on the next bits
// (the normal path), or by walking the sorted tree one bit at a time (the plain path
// that the tests hold the table against).
enum class TAbTreeDecoding { LookupTable, BitWalk };
void Explode(TAbDecompSource& in, TAbDecompSink& out, uint16_t gpFlags, uint64_t uncompressedSize,
             TAbTreeDecoding decoding);
