// A bounded wait for a condition that another process, a thread or the event
// loop makes true: the tests wait for the state they mean, never a fixed time.
#pragma once

#include <chrono>
#include <thread>

#if __has_include(<QCoreApplication>)
#include <QCoreApplication>
#define TESTSUPPORT_EVENT_LOOP 1
#endif

namespace testsupport {

// Polls `done` until it holds or `limit` has passed, running the Qt event loop
// between polls in a test that has one; returns `done()` as it stands at the end.
template <class F>
bool WaitFor(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
#ifdef TESTSUPPORT_EVENT_LOOP
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
