// A child process that a test forks to do something it can be killed in the
// middle of (or that must happen in a process of its own), with one pipe on
// which the child tells the parent how far it got. The child never returns
// into the test: it leaves through _exit.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

namespace testsupport {

class ChildProcess {
public:
  // Forks; the child runs Body with the writing end of the pipe and ends with
  // the code Body returns (3 when it throws). Started() tells whether it runs.
  explicit ChildProcess(const std::function<int(int Pipe)>& Body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int code = 3;
      try {
        code = Body(fds[1]);
      } catch (...) {
      }
      ::_exit(code);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    pipe_ = fds[0];
  }
  // Kills a child that still runs, so that no test leaves one behind.
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) Kill();
    if (pipe_ >= 0) ::close(pipe_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // In the child: writes Text to the parent.
  static void Tell(int Pipe, std::string_view Text) {
    while (!Text.empty()) {
      const ssize_t n = ::write(Pipe, Text.data(), Text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      Text.remove_prefix(size_t(n));
    }
  }
  // In the child: waits until it is killed.
  [[noreturn]] static void AwaitKill() {
    for (;;) ::pause();
  }

  // Waits for the child's first byte: false when the child ended (or closed
  // the pipe) without writing one.
  bool AwaitWord() {
    char c = 0;
    return AwaitWord(c);
  }
  // The same, with the byte the child wrote.
  bool AwaitWord(char& Word) {
    ssize_t n;
    do n = ::read(pipe_, &Word, 1);
    while (n < 0 && errno == EINTR);
    return n == 1;
  }
  // Everything the child writes, until it ends.
  std::string ReadAll() {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(pipe_, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, size_t(n));
    }
    return text;
  }

  // Kills the child with SIGKILL and reaps it; the wait status.
  int Kill() {
    if (pid_ <= 0 || reaped_) return status_;
    ::kill(pid_, SIGKILL);
    return Wait();
  }
  // Waits for the child to end; the wait status.
  int Wait() {
    if (pid_ <= 0 || reaped_) return status_;
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status_;
  }

private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace testsupport
