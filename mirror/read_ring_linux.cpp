#include <liburing.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "mirror/read_ring.h"

namespace mirror {

struct ReadRing::Kernel {
  io_uring ring;
};

ReadRing* ReadRing::OfThisThread() {
  thread_local std::unique_ptr<ReadRing> ring = []() -> std::unique_ptr<ReadRing> {
    auto kernel = std::make_unique<Kernel>();
    if (io_uring_queue_init(kDepth, &kernel->ring, 0) != 0) return nullptr;
    // Untouched pages cost nothing: small copies use a block of each slot.
    char* slots = static_cast<char*>(std::aligned_alloc(4096, kDepth * kMostBytes));
    if (slots == nullptr) {
      io_uring_queue_exit(&kernel->ring);
      return nullptr;
    }
    return std::unique_ptr<ReadRing>(new ReadRing(kernel.release(), slots));
  }();
  return ring && !ring->failed_ ? ring.get() : nullptr;
}

ReadRing::~ReadRing() {
  io_uring_queue_exit(&kernel_->ring);
  delete kernel_;
  std::free(slots_);
}

bool ReadRing::ReadAll(std::vector<Read>& reads) {
  io_uring& ring = kernel_->ring;
  for (size_t k = 0; k < reads.size(); ++k) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    if (sqe == nullptr) {  // more than kDepth, or a ring left unclean
      failed_ = true;
      return false;
    }
    io_uring_prep_read(sqe, reads[k].fd, Slot(k), static_cast<unsigned>(reads[k].length), 0);
    io_uring_sqe_set_data64(sqe, k);
  }
  // Every read handed over is waited for: one the kernel holds must not
  // outlive its slot or its descriptor.
  size_t handed = 0;
  while (handed < reads.size()) {
    const int submitted = io_uring_submit(&ring);
    if (submitted == -EINTR) continue;
    if (submitted <= 0) break;
    handed += static_cast<size_t>(submitted);
  }
  for (size_t done = 0; done < handed;) {
    io_uring_cqe* cqe = nullptr;
    const int waited = io_uring_wait_cqe(&ring, &cqe);
    if (waited == -EINTR) continue;
    if (waited < 0) {
      // Reads that can no longer be waited for may still land in the slots:
      // their memory is never given back.
      slots_ = nullptr;
      failed_ = true;
      return false;
    }
    reads[io_uring_cqe_get_data64(cqe)].result = cqe->res;
    io_uring_cqe_seen(&ring, cqe);
    ++done;
  }
  if (handed < reads.size()) failed_ = true;
  return !failed_;
}

}  // namespace mirror
