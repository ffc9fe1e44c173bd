// Command lines from outside: split them by the Windows rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  winhost::splitCommandLine(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
