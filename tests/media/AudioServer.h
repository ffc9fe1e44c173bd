// Tests that really play sound use a private PulseAudio server with a null
// sink: the one PULSE_SERVER names, or one started here.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace audiotest {

inline void ensureSoundServer() {
  if (std::getenv("PULSE_SERVER") != nullptr) return;
  std::string cmd = std::string("bash ") + TEST_SOURCE_DIR + "/tools/start-audio.sh";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return;
  char buf[512] = {};
  if (fgets(buf, sizeof buf, p) != nullptr) {
    std::string server(buf);
    while (!server.empty() && std::isspace(static_cast<unsigned char>(server.back()))) server.pop_back();
    if (!server.empty()) setenv("PULSE_SERVER", server.c_str(), 1);
  }
  pclose(p);
}

}  // namespace audiotest
