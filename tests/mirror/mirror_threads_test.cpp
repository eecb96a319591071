// The tool's helper threads, started and stopped as every run starts and
// stops them: they end every time, whatever the stop meets them doing
// (waiting for work, waking on their own, just started). A stop that is lost
// hangs the run for good, and the program that started it with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mirror/crew.h"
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

// The crew shares out each piece of work, of any size and with any number
// of helpers, once per item; when ForEach returns no helper is still at it
// (the work's state lives on the caller's stack), and a crew with helpers
// waiting ends.
TEST(HelperThreads, TheCrewDoesEachItemOnceAndIsDoneWhenItReturns) {
  EndsInTime([] {
    std::minstd_rand random(13);
    for (int cycle = 0; cycle < kCycles / 10; ++cycle) {
      mirror::Crew crew;
      for (int round = 0; round < 10; ++round) {
        const size_t count = random() % 40, helpers = random() % 16;
        std::vector<std::atomic<int>> done(count);
        std::atomic<int> inside{0};
        crew.ForEach(count, helpers, [&](size_t i) {
          ++inside;
          if (i % 7 == 0) std::this_thread::yield();
          ++done[i];
          --inside;
        });
        ASSERT_EQ(inside.load(), 0);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(done[i].load(), 1) << i << " of " << count;
      }
    }
  });
}

// What the work throws on the calling thread reaches the caller, once the
// helpers have left the work; the crew serves the next work as before.
TEST(HelperThreads, TheCrewHandsBackAFailureOnceItsHelpersAreDone) {
  mirror::Crew crew;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> inside{0}, calls{0};
  std::atomic<bool> failed{false};
  // The helpers hold their first items until the caller's fails.
  const auto work = [&](size_t) {
    ++inside;
    ++calls;
    if (std::this_thread::get_id() == caller) {
      --inside;
      failed = true;
      throw std::runtime_error("disk gone");
    }
    while (!failed) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
  };
  EXPECT_THROW(crew.ForEach(1000, 3, work), std::runtime_error);
  EXPECT_EQ(inside.load(), 0);
  EXPECT_LE(calls.load(), 4);  // the helpers took nothing after their first items
  std::atomic<int> after{0};
  crew.ForEach(100, 3, [&](size_t) { ++after; });
  EXPECT_EQ(after.load(), 100);
}

}  // namespace
