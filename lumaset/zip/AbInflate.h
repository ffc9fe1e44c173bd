// Method 8 (deflated): decodes the whole of one entry's data.
#pragma once

#include "AbDecompIo.h"

void Inflate(TAbDecompSource& in, TAbDecompSink& out);
