// Program start on this host, in place of the system's WinExec and
// CreateProcess. No shell is involved: the command line is split into an
// argument vector by the Windows rules, and the program it names is started
// directly:
// - a script (first line "#!interpreter [arg]") through its interpreter, so
//   that a freshly extracted file needs no execute bit;
// - a native ELF program directly, after setting the owner's execute bit when
//   the file belongs to us and lacks it;
// - a Windows program (an "MZ" image, or a .exe/.com/.bat/.cmd file) through
//   the configured runner (WINHOST_RUNNER, or Runner= in section [winhost] of
//   the platform config file, e.g. "wine"); without a runner the start fails
//   with a clear message.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace winhost {

// How the started program's window is first shown (the system's show states).
enum class ShowState { normal = 1, minimized = 2, maximized = 3 };

struct StartRequest {
  std::string commandLine;  // Windows form: program, then its parameters
  ShowState show = ShowState::normal;
  bool wait = false;  // true: return only when the program has ended
};

struct StartResult {
  bool started = false;
  int exitCode = 0;    // waited starts only
  std::string error;   // why the start failed, for the user
};

// Splits a command line the way Windows programs split theirs: the program
// name runs to the first blank, or is the text between a leading pair of
// quotes; the arguments follow the C run-time rules (blanks separate outside
// quotes, 2n backslashes before a quote give n and the quote toggles quoting,
// 2n+1 give n and a literal quote, "" inside quotes gives a literal quote).
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The host argument vector that starts a command line: the program resolved on
// this host and, for scripts and Windows programs, the interpreter or runner in
// front of it. On failure `error` says why and the vector is empty.
struct HostCommand {
  std::vector<std::string> argv;
  std::string error;
};
HostCommand resolveCommand(std::string_view commandLine);

// The service that starts programs. Tests put a recording one in its place.
class ProcessService {
public:
  virtual ~ProcessService() = default;
  virtual StartResult start(const StartRequest& request) = 0;
};

// Starts programs on this host.
class HostProcessService : public ProcessService {
public:
  StartResult start(const StartRequest& request) override;
};

// Records every start instead of running it, and answers with `answer`.
class RecordingProcessService : public ProcessService {
public:
  StartResult start(const StartRequest& request) override {
    requests.push_back(request);
    return answer;
  }
  std::vector<StartRequest> requests;
  StartResult answer{true, 0, {}};
};

// The service in use (a HostProcessService unless replaced).
ProcessService& processService();

// Puts a service in place for its lifetime, then restores the previous one.
class ScopedProcessService {
public:
  explicit ScopedProcessService(ProcessService& service);
  ~ScopedProcessService();
  ScopedProcessService(const ScopedProcessService&) = delete;
  ScopedProcessService& operator=(const ScopedProcessService&) = delete;

private:
  ProcessService* previous_;
};

}  // namespace winhost
