// Mapped files, and the guard that keeps a file cut shorter while it is mapped
// from bringing the process down.
#include "MappedFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>

#include "FileErrors.h"

namespace winhost {
namespace {

// The mappings a SIGBUS may fall in. The handler only reads these slots, and
// a slot is filled before its mapping is used and emptied before it goes.
struct MapSlot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> cut{false};
  std::atomic<bool> used{false};
};
constexpr int kMapSlots = 256;
MapSlot mapSlots[kMapSlots];
uintptr_t pageSize = 4096;
struct sigaction previousBusAction;

// A page of one of our mappings that the file no longer backs (the file was
// cut shorter after it was mapped) is replaced by a page of zeros, and the
// read goes on; any other SIGBUS goes where it went before.
void onBusError(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (MapSlot& s : mapSlots) {
    const uintptr_t begin = s.begin.load(std::memory_order_acquire), end = s.end.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= end) continue;
    void* page = reinterpret_cast<void*>(at & ~(pageSize - 1));
    if (mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      s.cut.store(true, std::memory_order_release);
      return;
    }
  }
  if ((previousBusAction.sa_flags & SA_SIGINFO) && previousBusAction.sa_sigaction) {
    previousBusAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN &&
      !(previousBusAction.sa_flags & SA_SIGINFO)) {
    previousBusAction.sa_handler(signal);
    return;
  }
  // The default action: the fault comes again once we return.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &dfl, nullptr);
}

void installBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = onBusError;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &previousBusAction);
  });
}

int takeMapSlot(const uint8_t* data, size_t size) {
  for (int i = 0; i < kMapSlots; ++i) {
    bool expected = false;
    if (!mapSlots[i].used.compare_exchange_strong(expected, true)) continue;
    mapSlots[i].cut.store(false);
    mapSlots[i].end.store(reinterpret_cast<uintptr_t>(data) + size, std::memory_order_release);
    mapSlots[i].begin.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
    return i;
  }
  return -1;
}

[[noreturn]] void cannotOpen(const std::string& hostPath) {
  throw EFOpenError::ForFile(std::filesystem::path(hostPath).filename().string());
}


// Opens without waiting: a FIFO would block the open until a writer comes.
// O_NONBLOCK changes nothing for a regular file's reads.
int openForReading(const std::string& hostPath) { return ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

}  // namespace

std::shared_ptr<const MappedFile> MappedFile::Open(const std::string& hostPath) {
  const int fd = openForReading(hostPath);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    cannotOpen(hostPath);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    cannotOpen(hostPath);
  }
  auto m = std::shared_ptr<MappedFile>(new MappedFile());
  m->size_ = size_t(st.st_size);
  if (m->size_ > 0) {
    installBusHandler();
    void* p = mmap(nullptr, m->size_, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      cannotOpen(hostPath);
    }
    m->data_ = static_cast<const uint8_t*>(p);
    m->mapped_ = m->size_;
    m->slot_ = takeMapSlot(m->data_, m->size_);
    if (m->slot_ < 0) {
      // More files open than the guard follows: read this one into memory instead.
      auto* copy = static_cast<uint8_t*>(mmap(nullptr, m->size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      const bool ok = copy != MAP_FAILED && pread(fd, copy, m->size_, 0) == ssize_t(m->size_);
      munmap(p, m->size_);
      if (!ok) {
        if (copy != MAP_FAILED) munmap(copy, m->size_);
        m->data_ = nullptr;
        ::close(fd);
        cannotOpen(hostPath);
      }
      m->data_ = copy;
    }
  }
  ::close(fd);
  return m;
}

MappedFile::~MappedFile() {
  if (slot_ >= 0) {
    mapSlots[slot_].begin.store(0, std::memory_order_release);
    mapSlots[slot_].end.store(0, std::memory_order_release);
  }
  if (data_) munmap(const_cast<uint8_t*>(data_), mapped_);
  if (slot_ >= 0) mapSlots[slot_].used.store(false);
}

bool MappedFile::changed() const { return slot_ >= 0 && mapSlots[slot_].cut.load(std::memory_order_acquire); }

bool ReadRegularFileHead(const std::string& hostPath, size_t maxBytes, std::vector<uint8_t>& head) {
  head.clear();
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = openForReading(hostPath);
  if (fd < 0) return false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  head.resize(maxBytes);
  size_t got = 0;
  while (got < maxBytes) {
    const ssize_t n = pread(fd, head.data() + got, maxBytes - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  head.resize(got);
  return true;
}

std::string FileVersion(const std::string& hostPath) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void FreeLargeBlock::operator()(uint8_t* p) const { std::free(p); }

LargeBlock AllocateLargeBlock(size_t n) {
  constexpr size_t kHuge = size_t(2) << 20;
  void* p = nullptr;
  if (n < kHuge / 2) {
    p = std::malloc(std::max<size_t>(n, 1));
  } else {
    const size_t size = (n + kHuge - 1) / kHuge * kHuge;
    p = std::aligned_alloc(kHuge, size);
    if (p) madvise(p, size, MADV_HUGEPAGE);   // advice only: small pages serve as well
  }
  if (!p) throw std::bad_alloc();
  return LargeBlock(static_cast<uint8_t*>(p));
}

}  // namespace winhost
