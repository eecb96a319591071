// A clip still being written on a share mounted through FUSE: there a read
// lease only knows this machine's openers, so the tool copies a file only once
// it has stood unchanged for 2 s by this machine's clock, and never puts a
// part of it under its real name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "mirror/in_use.h"
#include "mirror_support.h"
#include "samba_share.h"
#include "tempdir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(MirrorShare, NetworkFuseTypesAreToldFromLocalOnes) {
  const struct {
    const char* type;
    bool network;
  } cases[] = {
      {"fuse.smbnetfs", true}, {"fuse.sshfs", true},    {"fuse.rclone", true},  {"fuse.gvfsd-fuse", true},
      {"fuseblk", false},      {"fuse.ntfs-3g", false}, {"fuse.exfat", false},  {"ext4", false},
      {"cifs", false},         {"fuse", false},         {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mirror::NetworkFuse(c.type), c.network) << c.type;
}

// The judgement on a file of this machine's disk, with the mount type given:
// a lease tells on a local disk; on a network FUSE one the file must not have
// changed between the listing and a look at least 2 s later.
TEST(MirrorShare, OnNetworkFuseOnlyAQuietFileIsFree) {
  enum class Change { None, BeforeOpen, DuringWait };
  const struct Case {
    const char* name;
    const char* type;
    std::chrono::milliseconds sinceListing;
    Change change;
    bool inUse;
    bool waits;  // the rest of the 2 s is waited out
  } cases[] = {
      {"local ext4, lease granted, just listed", "ext4", std::chrono::milliseconds(0), Change::None, false, false},
      {"network FUSE, unchanged, listed 3 s ago", "fuse.smbnetfs", std::chrono::milliseconds(3000), Change::None,
       false, false},
      {"network FUSE, unchanged, just listed", "fuse.sshfs", std::chrono::milliseconds(0), Change::None, false, true},
      {"network FUSE, grown since listed", "fuse.smbnetfs", std::chrono::milliseconds(3000), Change::BeforeOpen, true,
       false},
      {"network FUSE, grows within 2 s of listing", "fuse.rclone", std::chrono::milliseconds(500),
       Change::DuringWait, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path clip = dir / "clip.mxf";
    WriteFile(clip, "first piece");
    struct stat st {};
    ASSERT_EQ(::stat(clip.c_str(), &st), 0);
    const mirror::Sighting listed{st.st_size, st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec),
                                  Clock::now() - c.sinceListing};
    if (c.change == Change::BeforeOpen) WriteFile(clip, "first piece, second piece");
    const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fstat(fd, &st), 0);
    std::thread writer;
    if (c.change == Change::DuringWait) {
      writer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteFile(clip, "first piece, second piece");
      });
    }
    const auto started = Clock::now();
    EXPECT_EQ(mirror::OpenForWriting(fd, st, false, listed, c.type), c.inUse);
    const auto now = Clock::now();
    const auto took = now - started;
    if (writer.joinable()) writer.join();
    ::close(fd);
    if (c.waits) {
      EXPECT_GE(now - listed.at, mirror::kQuietTime);
    } else {
      EXPECT_LT(took, std::chrono::milliseconds(500));
    }
  }
}

// A clip recorded on the server's side (as another machine would) in 64 KiB
// pieces every 0.25 s for 8 s, while the tool runs again and again against
// the share as this machine mounts it.
TEST(MirrorShare, AClipRecordedOnTheServerNeverLandsCutShort) {
  testsupport::SambaShare share;
  if (!share.Mounted()) GTEST_SKIP() << "no share could be mounted: " << share.Refusal();
  std::printf("share mounted with %s\n", share.Client().c_str());
  TempDir dir;
  const fs::path destination = dir / "dst";
  fs::create_directories(destination);
  constexpr int kPieces = 32;
  const std::string piece(64 * 1024, 'v');
  std::atomic<bool> closed{false};
  std::thread recorder([&] {
    const int fd = ::open((share.ServerSide() / "clip.mxf").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int i = 0; fd >= 0 && i < kPieces; ++i) {
      if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (fd >= 0) ::close(fd);
    closed = true;
  });
  while (!fs::exists(share.ServerSide() / "clip.mxf")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto args = mirrortest::ProgramArgs(share.path(), destination, false);
  int runs = 0, inUse = 0;
  while (!closed) {
    const bool writerStillOpen = !closed;
    const mirrortest::Outcome o = mirrortest::RunMirror(args, dir / ("run" + std::to_string(runs)));
    const bool recording = writerStillOpen && !closed;
    ++runs;
    std::error_code ec;
    const auto size = fs::file_size(destination / "clip.mxf", ec);
    EXPECT_TRUE(ec || size == piece.size() * kPieces) << "run " << runs << " left " << size << " bytes";
    if (recording) {
      // Each run while it is recorded leaves it out as in use.
      const bool reported = o.err.find("File In Use") != std::string::npos;
      inUse += reported;
      EXPECT_TRUE(reported) << "run " << runs << ": " << o.exitCode << " " << o.err;
    }
  }
  recorder.join();
  std::printf("%d runs while it was recorded, %d reported it in use\n", runs, inUse);
  EXPECT_GT(runs, 2);
  EXPECT_GE(inUse, 2);
  // Once its writer has closed it and it has been quiet, a run copies it whole.
  const mirrortest::Outcome last = mirrortest::RunMirror(args, dir / "last");
  EXPECT_EQ(last.exitCode & 8, 0) << last.err;
  EXPECT_EQ(fs::file_size(destination / "clip.mxf"), piece.size() * kPieces);
  EXPECT_TRUE(ReadFile(destination / "clip.mxf") == ReadFile(share.ServerSide() / "clip.mxf"));
}

}  // namespace
