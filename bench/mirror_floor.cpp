// The least the kernel lets a mirror do, as anchors for bench/mirror_vs_rsync.sh:
//   mirror_floor walk TREE...        each tree listed and every entry stat'ed
//                                    by name, one thread per tree: the floor
//                                    of a no-op re-mirror
//   mirror_floor readback TREE [N]   every file read from the disk, past the
//                                    cache (O_DIRECT, whole blocks), in
//                                    batches of 64 on N threads (16): the
//                                    floor of reading copies back; its last
//                                    line is the seconds taken
//   mirror_floor copy FROM TO [N]    every file copied bare (open, read,
//                                    create, write, its time set, close), N
//                                    at a time (4), then one syncfs: the floor
//                                    of a fresh durable mirror before any check
// Prints what it saw, so that a run over the wrong folder shows.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls found(folder, path, name, type) for every entry below `folder` (whose
// path is `path`), and closes it.
template <typename Found>
void Walk(int folder, const std::string& path, const Found& found) {
  std::vector<char> buffer(64 << 10);
  for (;;) {
    const long got = ::getdents64(folder, buffer.data(), buffer.size());
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += d->d_reclen;
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      found(folder, path, n, d->d_type);
      if (d->d_type == DT_DIR) {
        const int child = ::openat(folder, n, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child >= 0) Walk(child, path + "/" + n, found);
      }
    }
  }
  ::close(folder);
}

int OpenTree(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  return fd;
}

int WalkTrees(int count, char** trees) {
  std::vector<long> stated(count);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        Walk(OpenTree(trees[i]), trees[i], [&](int folder, const std::string&, const char* name, unsigned char) {
          struct stat st;
          if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++stated[i];
        });
      });
    }
  }
  for (int i = 0; i < count; ++i) std::printf("%s: %ld entries\n", trees[i], stated[i]);
  return 0;
}

int ReadBack(const char* tree, size_t threads) {
  std::vector<std::string> files;
  Walk(OpenTree(tree), tree, [&](int, const std::string& path, const char* name, unsigned char type) {
    if (type == DT_REG) files.push_back(path + "/" + name);
  });
  const auto start = std::chrono::steady_clock::now();
  std::atomic<size_t> next{0};
  std::atomic<long long> bytes{0};
  {
    std::vector<std::jthread> readers;
    for (size_t t = 0; t < threads; ++t) {
      readers.emplace_back([&] {
        // In batches of 64 through io_uring, as the tool reads copies back:
        // the start of each file in one read handed over with the batch's
        // others, the rest of a larger one read after it.
        constexpr size_t kBlock = 4096, kBatch = 64, kSlot = 64 << 10;
        io_uring ring;
        if (io_uring_queue_init(kBatch, &ring, 0) != 0) {
          std::perror("io_uring");
          std::exit(1);
        }
        std::unique_ptr<char, void (*)(void*)> slots(static_cast<char*>(std::aligned_alloc(kBlock, kBatch * kSlot)),
                                                     std::free);
        for (size_t from; (from = next.fetch_add(kBatch)) < files.size();) {
          const size_t to = std::min(files.size(), from + kBatch);
          std::vector<std::pair<int, off_t>> opened;  // descriptor, size
          for (size_t i = from; i < to; ++i) {
            const int fd = ::open(files[i].c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOATIME);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0) continue;
            // The blocks that hold the file: a longer read costs the kernel more.
            const size_t whole =
                std::min<size_t>(kSlot, (std::max<off_t>(st.st_size, 1) + kBlock - 1) / kBlock * kBlock);
            io_uring_prep_read(io_uring_get_sqe(&ring), fd, slots.get() + opened.size() * kSlot, whole, 0);
            opened.push_back({fd, st.st_size});
          }
          io_uring_submit_and_wait(&ring, static_cast<unsigned>(opened.size()));
          for (size_t k = 0; k < opened.size(); ++k) {
            io_uring_cqe* cqe;
            io_uring_wait_cqe(&ring, &cqe);
            if (cqe->res > 0) bytes += cqe->res;
            io_uring_cqe_seen(&ring, cqe);
          }
          for (const auto& [fd, size] : opened) {
            for (off_t at = kSlot; at < size;) {
              const ssize_t got = ::pread(fd, slots.get(), kSlot, at);
              if (got <= 0) break;
              at += got;
              bytes += got;
            }
            ::close(fd);
          }
        }
        io_uring_queue_exit(&ring);
      });
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // The last line is the reading's own time, without the walk that found the files.
  std::printf("%s: %zu files, %lld bytes read back\n%.3f\n", tree, files.size(), bytes.load(), took.count());
  return 0;
}

int Copy(const char* from, const char* to, size_t threads) {
  // The folders first, in the walk's order; then the files, spread over the threads.
  std::vector<std::string> files;
  const std::string source = from, target = to;
  ::mkdir(to, 0755);
  Walk(OpenTree(from), source, [&](int, const std::string& path, const char* name, unsigned char type) {
    const std::string inside = path.substr(source.size()) + "/" + name;
    if (type == DT_DIR) ::mkdir((target + inside).c_str(), 0755);
    if (type == DT_REG) files.push_back(inside);
  });
  std::atomic<size_t> next{0};
  std::atomic<long long> bytes{0};
  {
    std::vector<std::jthread> copiers;
    for (size_t t = 0; t < threads; ++t) {
      copiers.emplace_back([&] {
        std::vector<char> buffer(1 << 20);
        for (size_t i; (i = next++) < files.size();) {
          const int in = ::open((source + files[i]).c_str(), O_RDONLY | O_CLOEXEC);
          const int out = ::open((target + files[i]).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          struct stat st;
          if (in >= 0 && out >= 0 && ::fstat(in, &st) == 0) {
            for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;)
              bytes += ::write(out, buffer.data(), got);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(out, times);
          }
          ::close(in);
          ::close(out);
        }
      });
    }
  }
  const int fd = OpenTree(to);
  ::syncfs(fd);
  ::close(fd);
  std::printf("%s: %zu files, %lld bytes copied\n", to, files.size(), bytes.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "walk") == 0) return WalkTrees(argc - 2, argv + 2);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "readback") == 0) {
    return ReadBack(argv[2], argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 16);
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "copy") == 0) {
    return Copy(argv[2], argv[3], argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 4);
  }
  std::fprintf(stderr,
               "usage: mirror_floor walk TREE... | mirror_floor readback TREE [THREADS] |"
               " mirror_floor copy FROM TO [THREADS]\n");
  return 2;
}
