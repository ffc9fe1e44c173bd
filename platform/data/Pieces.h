// Work cut into pieces, done on several threads: each thread, the calling one
// among them, takes the next piece no thread has begun, so that a thread that
// starts late or is slowed down holds up little.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace pdx {

// The most threads one piece of work is done on: beyond this, more threads
// gain little, as memory bounds the scans that use them.
constexpr size_t kMostThreads = 8;

// The threads worth starting for `pieces` pieces: at most kMostThreads, at
// most the machine's hardware threads, at most one a piece; 1 means this
// thread alone.
inline size_t ThreadsFor(size_t pieces) {
  return std::max<size_t>(1, std::min<size_t>({size_t(std::thread::hardware_concurrency()), kMostThreads, pieces}));
}

// Calls work(piece, lane) once for every piece in [0, pieces), lane being
// the thread's number in [0, lanes) (0: the calling thread). When a call
// raises, no further piece is begun, and the first exception is raised here
// once every thread has stopped. Fewer threads than asked may do the work
// when the system has no more to give.
template <class Work>
void RunInPieces(size_t pieces, size_t lanes, Work&& work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::atomic_flag firstTaken = ATOMIC_FLAG_INIT;
  auto run = [&](size_t lane) {
    try {
      for (size_t p; !failed.load(std::memory_order_relaxed) && (p = next.fetch_add(1)) < pieces;) work(p, lane);
    } catch (...) {
      if (!firstTaken.test_and_set()) first = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  };
  {
    std::vector<std::jthread> threads;
    try {
      for (size_t lane = 1; lane < std::min(lanes, pieces); ++lane) threads.emplace_back(run, lane);
    } catch (const std::system_error&) {   // those begun do the work
    }
    run(0);
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace pdx
