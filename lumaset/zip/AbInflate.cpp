#include "AbInflate.h"

#include "SysUtils.h"

void Inflate(TAbDecompSource&, TAbDecompSink&) {
  throw Exception("Cannot inflate block");
}
