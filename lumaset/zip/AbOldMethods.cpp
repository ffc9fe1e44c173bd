#include "AbOldMethods.h"

#include "SysUtils.h"

void Unshrink(TAbDecompSource&, TAbDecompSink&, uint64_t) { throw Exception("Unsupported compression method"); }
void Unreduce(TAbDecompSource&, TAbDecompSink&, int, uint64_t) { throw Exception("Unsupported compression method"); }
void Explode(TAbDecompSource&, TAbDecompSink&, uint16_t, uint64_t) { throw Exception("Unsupported compression method"); }
