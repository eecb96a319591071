// The tool's helper threads, started and stopped as every run starts and
// stops them: they end every time, whatever the stop meets them doing
// (waiting for work, waking on their own, just started). A stop that is lost
// hangs the run for good, and the program that started it with it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "mirror/folder.h"
#include "mirror/list_ahead.h"
#include "mirror/writeback.h"
#include "tempdir.h"

namespace {

using mirror::ListAhead;

constexpr int kCycles = 1500;

// Runs `cycles` on a thread of its own. One that has not ended within the
// time allowed fails the test and ends the program: a thread that never ends
// cannot be joined.
void EndsInTime(const std::function<void()>& cycles) {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread runner([&] {
    cycles();
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    ended.notify_all();
  });
  std::unique_lock<std::mutex> guard(lock);
  if (!ended.wait_for(guard, std::chrono::seconds(120), [&] { return done; })) {
    std::fprintf(stderr, "FAILED: a stop was lost; the helper threads never ended\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  guard.unlock();
  runner.join();
}

// A pause of up to `most` microseconds, so that the stop meets the threads at
// different points of their work.
void Pause(std::minstd_rand& random, int most) {
  std::this_thread::sleep_for(std::chrono::microseconds(random() % (most + 1)));
}

TEST(HelperThreads, ListingThreadsEndWheneverTheyAreStopped) {
  EndsInTime([] {
    std::minstd_rand random(7);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      ListAhead ahead(1 + cycle % 3);
      if (cycle % 2) {
        ListAhead::Ticket<int> ticket = ahead.Start([cycle] { return cycle; });
        if (cycle % 4 == 1) ASSERT_EQ(ticket.Take(), cycle);
      }
      Pause(random, 300);
    }
  });
}

TEST(HelperThreads, TheWritebackThreadEndsWheneverItIsStopped) {
  testsupport::TempDir temp;
  const mirror::Folder destination = mirror::Folder::Open(temp.path().string());
  EndsInTime([&destination] {
    std::minstd_rand random(11);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      mirror::Writeback writeback(destination);
      Pause(random, 500);
      ASSERT_FALSE(writeback.Stop());
    }
  });
}

}  // namespace
