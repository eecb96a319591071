// Threads kept for the whole run to share out a folder's copies and the
// run's read-backs: started anew for each folder, in a tree of many small
// folders, they cost more than the copies of some of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirror {

class Crew {
 public:
  Crew() = default;
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Calls work(i) for each i below `count`, on the calling thread and on up
  // to `helpers` threads of the crew, started when first needed; returns once
  // every call has returned. What work throws, on the calling thread or a
  // helper, is thrown here (the first of them), once the helpers are done.
  void ForEach(size_t count, size_t helpers, const std::function<void(size_t)>& work);

 private:
  void Serve();
  // Takes the work's next items until none is left.
  void Work(const std::function<void(size_t)>& work, size_t count);

  std::mutex lock_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* work_ = nullptr;  // guarded by lock_
  size_t count_ = 0;                                   // guarded by lock_
  size_t open_ = 0;                                    // helpers still wanted for the work; guarded by lock_
  size_t busy_ = 0;                                    // helpers at the work; guarded by lock_
  bool stopping_ = false;                              // guarded by lock_
  std::exception_ptr failure_;                         // a helper's, for ForEach; guarded by lock_
  std::atomic<size_t> next_{0};
  std::vector<std::thread> threads_;
};

}  // namespace mirror
