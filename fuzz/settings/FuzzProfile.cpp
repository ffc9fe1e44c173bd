// Profile text from outside: parse it and look a few names up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sections = winhost::parseProfile(text);
  std::string value;
  winhost::findProfileValue(sections, "Z", "CDpath", value);
  winhost::findProfileValue(sections, "", "", value);
  if (!sections.empty() && !sections.front().entries.empty()) {
    winhost::findProfileValue(sections, sections.front().name, sections.front().entries.back().key, value);
  }
  return 0;
}
