/*
 * Starts programs named by a command line on the host. splitCommandLine breaks the line into
 * arguments. resolveCommand finds the program file, decides from its first bytes and its extension
 * how to run it (as an interpreter script, a native executable or a Windows program through a
 * configured runner), and builds the final argv. HostProcessService::start then forks and execs
 * that argv through spawn and reaps it with waitFor. processService returns the current service,
 * which a ScopedProcessService can replace for its lifetime.
 */
#include "Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "HostPath.h"
#include "ProgramSettings.h"

namespace winhost {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The extension counts only after the last \, / or :, and it is lowercased: "Tool.EXE" gives
// ".exe", while "C:\dir.x\prog" gives "".
std::string lowerExtension(const std::string& name) {
  std::size_t slash = name.find_last_of("\\/:");
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string runnerCommand() {
  // A nonempty WINHOST_RUNNER variable takes precedence over the Runner setting; "" means no
  // runner is set.
  if (const char* env = std::getenv("WINHOST_RUNNER"); env != nullptr && *env != '\0') return env;
  return ProgramSettings("winhost").value("Runner", "");
}

// At most the first 256 bytes are read, fewer for a short or unreadable file; this is enough for
// the "#!", "MZ" and ELF tests.
std::string headOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(256, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// "#!/bin/sh -e" gives {"/bin/sh", "-e"}: the interpreter and at most one
// argument, the rest of the line, as the host's kernel reads it.
std::vector<std::string> interpreterOf(const std::string& head) {
  // Only the first line counts, without its two "#!" bytes. For example, "#!/usr/bin/env python3
  // -u" gives {"/usr/bin/env", "python3 -u"}, keeping the inner blank.
  std::string line = head.substr(2, head.find('\n') == std::string::npos ? std::string::npos : head.find('\n') - 2);
  while (!line.empty() && (isBlank(line.back()) || line.back() == '\r')) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !isBlank(line[end])) ++end;
  std::vector<std::string> result;
  if (end == start) return result;
  result.push_back(line.substr(start, end - start));
  while (end < line.size() && isBlank(line[end])) ++end;
  if (end < line.size()) result.push_back(line.substr(end));
  return result;
}

bool ownedByUs(const std::filesystem::path& file) {
  struct stat st {};
  // The owner must be the effective user, and a failing stat counts as not owned.
  return ::stat(file.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Starts argv and returns its pid, or -1 with `error` set. The child's exec
// failure comes back through a close-on-exec pipe. When `detach`, an
// intermediate child starts the program and exits at once, so the program is
// nobody's zombie; the returned pid is then that of the intermediate child.
pid_t spawn(const std::vector<std::string>& args, bool detach, std::string& error) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  // Both pipe ends are close-on-exec, so a successful exec closes the child's write end and the
  // parent reads end-of-file, while a failed one writes the child's errno into the pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return -1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    error = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (detach) {
      ::setsid();
      pid_t grandchild = ::fork();
      if (grandchild < 0) {
        int e = errno;
        (void)!::write(fds[1], &e, sizeof e);
        ::_exit(127);
      }
      if (grandchild > 0) ::_exit(0);
    }
    ::execv(argv[0], argv.data());
    int e = errno;
    (void)!::write(fds[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(fds[1]);
  // Reading exactly sizeof(int) bytes means exec or the second fork failed, while end-of-file
  // means the program started. Interrupted reads are retried.
  int childErrno = 0;
  ssize_t got;
  do {
    got = ::read(fds[0], &childErrno, sizeof childErrno);
  } while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    error = std::strerror(childErrno);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal reports 128 plus the signal number, so signal 9 gives 137. A result
  // of -1 means waitpid failed.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The host service and the pointer are function-local statics created on first use, so there is
// always a default service.
ProcessService*& currentService() {
  static HostProcessService host;
  static ProcessService* current = &host;
  return current;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size()) return args;

  // The program name: no escapes, only a leading pair of quotes.
  std::string program;
  // A quoted program name runs to the next quote with no escapes, and any non-blank characters
  // right after it are appended: "a b".exe gives a b.exe. An unclosed quote takes the rest of the
  // line.
  if (line[i] == '"') {
    std::size_t close = line.find('"', i + 1);
    program = std::string(line.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  }
  while (i < line.size() && !isBlank(line[i])) program += line[i++];
  args.push_back(program);

  while (true) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    // Inside quotes, blanks belong to the argument; the quotes themselves are dropped.
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        // Backslashes are literal unless a quote follows. Then 2n backslashes give n and the quote
        // toggles quoting, while 2n+1 give n plus a literal quote, so a\\\"b yields a\"b.
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        // Inside quotes, a doubled quote gives one literal quote and quoting stays on.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // An argument written as "" is kept as an empty string.
    args.push_back(arg);
  }
  return args;
}

HostCommand resolveCommand(std::string_view commandLine) {
  HostCommand result;
  std::vector<std::string> args = splitCommandLine(commandLine);
  // A line that is blank, or whose program is an empty pair of quotes, names no program.
  if (args.empty() || args.front().empty()) {
    result.error = "No program was named";
    return result;
  }
  const std::string& program = args.front();
  std::error_code ec;
  std::filesystem::path host = settingsHostPath(program);
  // The name is tried as given, then with ".exe" added, but only when it has no extension of its
  // own.
  if (!std::filesystem::is_regular_file(host, ec) && lowerExtension(program).empty()) {
    std::filesystem::path withExe = settingsHostPath(program + ".exe");
    if (std::filesystem::is_regular_file(withExe, ec)) host = withExe;
  }
  if (!std::filesystem::is_regular_file(host, ec)) {
    result.error = "Cannot find the program \"" + program + "\"";
    return result;
  }
  host = std::filesystem::absolute(host, ec);

  std::vector<std::string> front;
  std::string head = headOf(host);
  std::string ext = lowerExtension(host.string());
  // A Windows program is known by an "MZ" start or by one of these extensions, but the "#!" and
  // ELF tests are made first.
  bool windowsProgram = head.rfind("MZ", 0) == 0 || ext == ".exe" || ext == ".com" || ext == ".bat" ||
                        ext == ".cmd";
  if (head.rfind("#!", 0) == 0) {
    front = interpreterOf(head);
    // The interpreter must be executable at the path as written; it is not searched for along
    // PATH.
    if (front.empty() || ::access(front.front().c_str(), X_OK) != 0) {
      result.error = "Cannot start \"" + program + "\": its interpreter " +
                     (front.empty() ? std::string("is not named") : "\"" + front.front() + "\" is missing");
      return result;
    }
  } else if (head.rfind("\x7f" "ELF", 0) == 0) {
    if (::access(host.c_str(), X_OK) != 0) {
      // A native executable without execute permission gets the owner's execute bit added, but
      // only when the effective user owns the file.
      if (!ownedByUs(host)) {
        result.error = "Cannot start \"" + program + "\": the file may not be run";
        return result;
      }
      std::filesystem::permissions(host, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add, ec);
      if (ec) {
        result.error = "Cannot start \"" + program + "\": " + ec.message();
        return result;
      }
    }
  } else if (windowsProgram) {
    std::string runner = runnerCommand();
    if (runner.empty()) {
      result.error = "Cannot start \"" + program +
                     "\": it is a Windows program, and no runner for Windows programs is set (WINHOST_RUNNER)";
      return result;
    }
    front = splitCommandLine(runner);
    // A runner named with a slash is used as written.
    if (front.front().find('/') == std::string::npos) {
      // A bare runner name is looked for along PATH.
      const char* path = std::getenv("PATH");
      std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
      std::size_t pos = 0;
      std::string found;
      // PATH entries are tried in order, and an empty entry means the current folder:
      // "/usr/bin::/bin" tries /usr/bin, . and /bin. After the last entry, pos moves past the end
      // to stop the loop.
      while (pos <= dirs.size() && found.empty()) {
        std::size_t colon = dirs.find(':', pos);
        std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + front.front();
        if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
        pos = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
      }
      if (found.empty()) {
        result.error = "Cannot start \"" + program + "\": the runner \"" + front.front() + "\" was not found";
        return result;
      }
      front.front() = found;
    }
  } else {
    result.error = "Cannot start \"" + program + "\": it is not a program this system can run";
    return result;
  }

  // The argv is the interpreter or runner words, then the absolute program path, then the caller's
  // arguments. For example, runner "r -q" and line "app.exe x" give {path found for r, "-q",
  // "/abs/app.exe", "x"}. A native executable has no front words.
  result.argv = std::move(front);
  result.argv.push_back(host.string());
  result.argv.insert(result.argv.end(), args.begin() + 1, args.end());
  return result;
}

StartResult HostProcessService::start(const StartRequest& request) {
  StartResult result;
  HostCommand command = resolveCommand(request.commandLine);
  if (!command.error.empty()) {
    result.error = command.error;
    return result;
  }
  std::string error;
  // A request that does not wait starts detached, so waitFor below reaps only the intermediate
  // child, which exits at once, and its code is discarded.
  pid_t pid = spawn(command.argv, !request.wait, error);
  if (pid < 0) {
    result.error = "Cannot start \"" + command.argv.front() + "\": " + error;
    return result;
  }
  result.started = true;
  int code = waitFor(pid);
  if (request.wait) result.exitCode = code;
  return result;
}

ProcessService& processService() { return *currentService(); }

// The scope saves the current service and restores it on destruction, so nested scopes must end in
// reverse order.
ScopedProcessService::ScopedProcessService(ProcessService& service) : previous_(currentService()) {
  currentService() = &service;
}

ScopedProcessService::~ScopedProcessService() { currentService() = previous_; }

}  // namespace winhost
