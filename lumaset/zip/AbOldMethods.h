// The oldest methods: 1 (shrunk), 2 to 5 (reduced, factor 1 to 4) and 6 (imploded).
// Each decodes one entry's data, which ends after uncompressedSize bytes of output.
#pragma once

#include "AbDecompIo.h"

void Unshrink(TAbDecompSource& in, TAbDecompSink& out, uint64_t uncompressedSize);
void Unreduce(TAbDecompSource& in, TAbDecompSink& out, int factor, uint64_t uncompressedSize);
// gpFlags: the entry's general-purpose bits (bit 1: 8K dictionary, bit 2: three trees).
void Explode(TAbDecompSource& in, TAbDecompSink& out, uint16_t gpFlags, uint64_t uncompressedSize);
