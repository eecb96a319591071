#include "mirror/crew.h"

#include <exception>
#include <system_error>
#include <utility>

namespace mirror {

Crew::~Crew() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Crew::Work(const std::function<void(size_t)>& work, size_t count) {
  for (size_t i; (i = next_++) < count;) work(i);
}

void Crew::ForEach(size_t count, size_t helpers, const std::function<void(size_t)>& work) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    work_ = &work;
    count_ = count;
    next_ = 0;
    open_ = helpers;
  }
  try {
    while (threads_.size() < helpers) threads_.emplace_back([this] { Serve(); });
  } catch (const std::system_error&) {
    // A thread the system refused: the work is shared among fewer.
  }
  if (helpers > 0) wake_.notify_all();
  std::exception_ptr failure;
  try {
    Work(work, count);
  } catch (...) {
    failure = std::current_exception();
    next_ = count;  // the helpers take nothing more
  }
  std::unique_lock<std::mutex> guard(lock_);
  open_ = 0;  // a helper that has not woken yet stays out of this work
  done_.wait(guard, [this] { return busy_ == 0; });
  work_ = nullptr;
  if (!failure) failure = std::exchange(failure_, nullptr);
  failure_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

void Crew::Serve() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || open_ > 0; });
    if (stopping_) return;
    --open_;
    ++busy_;
    const std::function<void(size_t)>& work = *work_;
    const size_t count = count_;
    guard.unlock();
    std::exception_ptr failure;
    try {
      Work(work, count);
    } catch (...) {
      // Handed to ForEach's caller: thrown on this thread, it would end the process.
      failure = std::current_exception();
      next_ = count;  // the others take nothing more
    }
    guard.lock();
    if (failure && !failure_) failure_ = failure;
    if (--busy_ == 0) done_.notify_all();
  }
}

}  // namespace mirror
