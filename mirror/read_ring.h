// Reads handed to the kernel together (io_uring): one wait for a batch of
// small reads rather than one wait, and one sleep and wake-up, for each.
// Reading back thousands of small copies, the waits are most of the time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace mirror {

class ReadRing {
 public:
  static constexpr size_t kDepth = 64;            // reads handed over at once
  static constexpr size_t kMostBytes = 64 << 10;  // read into one slot at most

  struct Read {
    int fd;
    size_t length;   // from the file's start into its slot; kMostBytes at most
    ssize_t result;  // the bytes read, or -errno
  };

  // The calling thread's ring, made when it first asks; null where the
  // kernel has none or refuses it (a container's seccomp filter, the
  // io_uring_disabled setting), or once it failed.
  static ReadRing* OfThisThread();
  ~ReadRing();
  ReadRing(const ReadRing&) = delete;
  ReadRing& operator=(const ReadRing&) = delete;

  // The memory of the k-th read, aligned for direct reads.
  char* Slot(size_t k) const { return slots_ + k * kMostBytes; }
  // Makes every read of `reads` (kDepth at most), the k-th into Slot(k), and
  // waits for all. False when the ring itself failed: no result is set, no
  // read is under way, and the ring is not used again.
  bool ReadAll(std::vector<Read>& reads);

 private:
  struct Kernel;
  ReadRing(Kernel* kernel, char* slots) : kernel_(kernel), slots_(slots) {}
  Kernel* kernel_;
  char* slots_;
  bool failed_ = false;
};

}  // namespace mirror
