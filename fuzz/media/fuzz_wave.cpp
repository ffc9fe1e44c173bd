// The WAVE reader and the header rule over arbitrary bytes: never read past
// the input, and a result is either an error or whole frames inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "WaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)winhost::media::looksLikeWave(bytes);
  winhost::media::WaveData w = winhost::media::parseWave(bytes);
  if (w.ok()) {
    if (w.format.blockAlign == 0 || w.samples.size() % w.format.blockAlign != 0) std::abort();
    if (w.samples.data() < data || w.samples.data() + w.samples.size() > data + size) std::abort();
    (void)w.durationMs();
  }
  return 0;
}
