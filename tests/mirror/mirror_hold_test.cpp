// /HOLD: what a run removes or replaces is moved, not deleted, under
// <destination>/.tarnvel/held/<run stamp>/, kept by age and by the room the
// disk has; a run killed at any moment leaves every file in place or held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "ext4_volume.h"
#include "mirror/holding.h"
#include "mirror_support.h"
#include "small_volume.h"
#include "tempdir.h"

namespace {

using testsupport::Ext4Volume;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

std::vector<std::string> HoldArgs(const fs::path& src, const fs::path& dst, int days = 30) {
  return {src.string(), dst.string(), "/MIR", "/R:0", "/W:0", "/HOLD:" + std::to_string(days)};
}

fs::path Held(const fs::path& dst) { return dst / ".tarnvel" / "held"; }

// The held runs' stamps, oldest first.
std::vector<std::string> Runs(const fs::path& dst) {
  std::vector<std::string> runs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Held(dst), ec)) runs.push_back(e.path().filename().string());
  std::sort(runs.begin(), runs.end());
  return runs;
}

struct Stat {
  ino_t inode;
  std::int64_t mtime;
  mode_t mode;
  std::string content;
};

Stat StatOf(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return {st.st_ino, st.st_mtim.tv_sec, st.st_mode & 07777, mirrortest::Slurp(p)};
}

// A volume of its own, or the reason to skip.
#define REQUIRE_EXT4(volume) \
  if (!(volume).Mounted()) GTEST_SKIP() << (volume).Refusal()

// The ext4 volume's fixture: a source and a destination already mirrored,
// then changed in the destination or the source.
struct Tree {
  explicit Tree(const fs::path& root) : src(root / "src"), dst(root / "dst") {}
  fs::path src, dst;
};

TEST(MirrorHold, RemovedAndReplacedFilesAreHeldByRenameWithTheirTimesAndBits) {
  Ext4Volume volume;
  REQUIRE_EXT4(volume);
  const Tree t(volume.path());
  WriteFile(t.src / "kept.mov", "kept");
  WriteFile(t.src / "clip.mov", "the new clip");
  WriteFile(t.src / "deep" / "a" / "b.wav", "new b");
  WriteFile(t.dst / "clip.mov", "the old clip");
  WriteFile(t.dst / "extra.mov", "an extra");
  WriteFile(t.dst / "deep" / "a" / "b.wav", "old b!");
  WriteFile(t.dst / "gone" / "x.mov", "purged x");
  WriteFile(t.dst / "gone" / "sub" / "y.mov", "purged y");
  WriteFile(t.dst / "deep" / "a" / "stale.wav", "stale");
  fs::permissions(t.dst / "extra.mov", fs::perms(0640));
  mirrortest::SetTime(t.dst / "extra.mov", 1'500'000'000);
  mirrortest::SetTime(t.dst / "clip.mov", 1'400'000'000);
  mirrortest::SetTime(t.dst / "deep" / "a" / "b.wav", 1'400'000'000);
  const std::vector<std::string> held{"clip.mov", "extra.mov", "deep/a/b.wav", "gone/x.mov", "gone/sub/y.mov",
                                      "deep/a/stale.wav"};
  std::map<std::string, Stat> before;
  for (const std::string& p : held) before[p] = StatOf(t.dst / p);

  const mirrortest::Outcome o = mirrortest::RunMirror(HoldArgs(t.src, t.dst), volume.path() / "log");
  EXPECT_EQ(o.exitCode & 8, 0) << o.err;
  EXPECT_EQ(mirrortest::Picture(t.dst), mirrortest::Picture(t.src)) << o.err;
  const std::vector<std::string> runs = Runs(t.dst);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(std::regex_match(runs[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d\.\d\d\.\d\dZ)"))) << runs[0];
  const fs::path run = Held(t.dst) / runs[0];
  for (const std::string& p : held) {
    SCOPED_TRACE(p);
    const Stat now = StatOf(run / p);
    EXPECT_EQ(now.inode, before[p].inode) << "held by a rename, not a copy";
    EXPECT_EQ(now.content, before[p].content);
    EXPECT_EQ(now.mtime, before[p].mtime);
    EXPECT_EQ(now.mode, before[p].mode);
    EXPECT_NE(o.out.find("Held File : " + std::to_string(before[p].content.size()) + " : " + p + "\n"),
              std::string::npos)
        << o.out;
  }
  EXPECT_NE(o.out.find("Held : 6 files, 47 bytes : .tarnvel/held/" + runs[0] + "\n"), std::string::npos) << o.out;
  // Held, not removed: the run's history would count a held file as deleted.
  EXPECT_EQ(o.out.find("*EXTRA File"), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(t.dst / "gone"));
  // Nothing held is listed among the copies' checksums.
  EXPECT_EQ(mirrortest::Slurp(t.dst / ".tarnvel" / "XXH128SUMS").find("held"), std::string::npos);

  // A second run in the same second takes a stamp of its own.
  WriteFile(t.dst / "extra.mov", "another extra");
  const mirrortest::Outcome again = mirrortest::RunMirror(HoldArgs(t.src, t.dst), volume.path() / "log");
  EXPECT_EQ(again.exitCode & 8, 0) << again.err;
  EXPECT_EQ(Runs(t.dst).size(), 2u);
}

// The destination's own folder is no part of the mirror: never an extra,
// never purged, never written over by a source that is itself a mirror.
TEST(MirrorHold, TheHeldFilesAreNeitherExtrasNorMirroredOver) {
  Ext4Volume volume;
  REQUIRE_EXT4(volume);
  const Tree t(volume.path());
  WriteFile(t.src / "a.mov", "a");
  WriteFile(t.src / ".tarnvel" / "held" / "2020-01-01T00.00.00Z" / "theirs.mov", "the source's own held file");
  WriteFile(Held(t.dst) / "2026-01-01T00.00.00Z" / "old.mov", "held before");
  for (int days : {0, 30}) {
    SCOPED_TRACE(days);
    const mirrortest::Outcome o = mirrortest::RunMirror(
        days == 0 ? std::vector<std::string>{t.src.string(), t.dst.string(), "/MIR"} : HoldArgs(t.src, t.dst, days),
        volume.path() / "log");
    EXPECT_EQ(o.exitCode & ~1, 0) << o.out << o.err;
    EXPECT_EQ(mirrortest::Slurp(Held(t.dst) / "2026-01-01T00.00.00Z" / "old.mov"), "held before");
    EXPECT_FALSE(fs::exists(Held(t.dst) / "2020-01-01T00.00.00Z"));
    EXPECT_EQ(o.out.find("Held"), std::string::npos) << o.out;
  }
}

// A file on another disk mounted inside the destination cannot be renamed
// into the held folder: it is neither held nor deleted, and the run says so.
TEST(MirrorHold, AFileOnADiskMountedInsideTheDestinationStaysAndIsReported) {
  Ext4Volume volume;
  REQUIRE_EXT4(volume);
  const Tree t(volume.path());
  WriteFile(t.src / "nested" / "clip.mov", "the new clip");
  fs::create_directories(t.dst / "nested");
  testsupport::SmallVolume nested(t.dst / "nested");
  if (!nested.Mounted()) GTEST_SKIP() << nested.Refusal();
  WriteFile(t.dst / "nested" / "extra.mov", "an extra");
  WriteFile(t.dst / "nested" / "clip.mov", "the old clip");
  mirrortest::SetTime(t.dst / "nested" / "clip.mov", 1'400'000'000);

  const mirrortest::Outcome o = mirrortest::RunMirror(HoldArgs(t.src, t.dst), volume.path() / "log");
  EXPECT_EQ(o.exitCode & 8, 8);
  for (const char* name : {"extra.mov", "clip.mov"}) {
    EXPECT_NE(o.err.find("ERROR : Holding File " + (t.dst / "nested" / name).string() + " : "), std::string::npos)
        << o.err;
  }
  EXPECT_EQ(mirrortest::Slurp(t.dst / "nested" / "extra.mov"), "an extra");
  EXPECT_EQ(mirrortest::Slurp(t.dst / "nested" / "clip.mov"), "the old clip");
  EXPECT_TRUE(Runs(t.dst).empty()) << "no run folder is left for what could not be held";
}

// Held runs older than the days are removed at the start of a run, the
// newest never by age.
TEST(MirrorHold, HeldRunsOlderThanTheDaysAreRemovedButTheNewest) {
  struct Case {
    const char* name;
    std::vector<int> ages;              // days before now, one run each
    std::vector<int> removed;           // the ages removed
  };
  const std::vector<Case> cases{
      {"some older", {400, 31, 29, 1}, {400, 31}},
      {"all older: the newest stays", {90, 60, 45}, {90, 60}},
      {"none older", {20, 10}, {}},
      {"one only, older", {100}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path src = dir / "src", dst = dir / "dst";
    WriteFile(src / "a.mov", "a");
    std::map<int, std::string> stamps;
    for (int age : c.ages) {
      stamps[age] = mirror::HeldStamp(std::time(nullptr) - age * 86400 - 60);
      WriteFile(Held(dst) / stamps[age] / "sub" / "f.mov", "12345");
    }
    const mirrortest::Outcome o = mirrortest::RunMirror(HoldArgs(src, dst, 30), dir / "log");
    EXPECT_EQ(o.exitCode & 8, 0) << o.err;
    for (int age : c.ages) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), age) != c.removed.end();
      EXPECT_EQ(fs::exists(Held(dst) / stamps[age]), !removed) << age;
      const std::string line = "Held Run Removed : " + stamps[age] + " : 1 files, 5 bytes : older than 30 days\n";
      EXPECT_EQ(o.out.find(line) != std::string::npos, removed) << o.out;
    }
  }
}

void Fill(const fs::path& file, std::int64_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  const std::string block(1 << 16, 'h');
  for (std::int64_t done = 0; done < bytes; done += block.size()) out.write(block.data(), block.size());
}

// A disk with less than 10% free at the start of a run: the oldest held
// runs go until it has 10% again, or only the newest is left.
TEST(MirrorHold, HeldRunsGiveWayWhenTheDiskHasLessThanATenthFree) {
  Ext4Volume volume(fs::path(), 32);
  REQUIRE_EXT4(volume);
  TempDir dir;
  const fs::path src = dir / "src", dst = volume.path() / "dst";
  WriteFile(src / "a.mov", "a");
  fs::create_directories(dst);
  // Four runs that leave 5% free: the oldest one's going gives it 10% again.
  const fs::space_info empty = fs::space(dst);
  const std::int64_t each = static_cast<std::int64_t>(empty.available - empty.capacity / 20) / 4;
  std::vector<std::string> stamps;
  for (int i = 0; i < 4; ++i) {
    stamps.push_back(mirror::HeldStamp(std::time(nullptr) - (4 - i) * 86400));
    Fill(Held(dst) / stamps.back() / "f.mov", each);
  }
  const std::uintmax_t size = fs::file_size(Held(dst) / stamps[0] / "f.mov");
  const fs::space_info space = fs::space(dst);
  ASSERT_LT(space.available * 10, space.capacity) << "the runs do not fill the disk";
  const Tree t(volume.path());

  const mirrortest::Outcome o = mirrortest::RunMirror(HoldArgs(src, dst), dir / "log");
  EXPECT_EQ(o.exitCode & 8, 0) << o.err;
  const fs::space_info after = fs::space(t.dst);
  EXPECT_GE(after.available * 10, after.capacity) << o.out;
  const std::vector<std::string> left = Runs(t.dst);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.back(), stamps.back()) << "the newest stays";
  // The oldest went first, one line each, and no more than were needed.
  for (size_t i = 0; i < stamps.size() - left.size(); ++i) {
    EXPECT_NE(o.out.find("Held Run Removed : " + stamps[i] + " : 1 files, " + std::to_string(size) +
                         " bytes : less than 10% free\n"),
              std::string::npos)
        << o.out;
  }
  EXPECT_EQ(left.size(), 3u) << o.out;
}

// A copy that finds no room removes the oldest held run and is tried once more.
TEST(MirrorHold, ACopyWithoutRoomRemovesTheOldestHeldRunAndIsTriedAgain) {
  Ext4Volume volume(fs::path(), 32);
  REQUIRE_EXT4(volume);
  TempDir dir;
  Tree t(volume.path());
  t.src = dir / "src";  // not on the disk that fills up
  const std::vector<std::string> stamps{mirror::HeldStamp(std::time(nullptr) - 2 * 86400),
                                        mirror::HeldStamp(std::time(nullptr) - 86400)};
  for (const std::string& s : stamps) Fill(Held(t.dst) / s / "f.mov", 9 << 20);
  const fs::space_info space = fs::space(t.dst);
  ASSERT_GE(space.available * 10, space.capacity) << "no room left for the run to start with";
  const std::int64_t size = static_cast<std::int64_t>(space.available) + (2 << 20);
  Fill(t.src / "big.mov", size);

  const mirrortest::Outcome o = mirrortest::RunMirror(HoldArgs(t.src, t.dst), dir / "log");
  EXPECT_EQ(o.exitCode, 1) << o.out << o.err;
  EXPECT_EQ(fs::file_size(t.dst / "big.mov"), fs::file_size(t.src / "big.mov"));
  EXPECT_NE(o.out.find("Held Run Removed : " + stamps[0] + " : 1 files, 9437184 bytes : no space for a copy\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(Runs(t.dst), std::vector<std::string>{stamps[1]});
}

// How many files the held runs hold, as far as they can be read meanwhile.
int HeldCount(const fs::path& dst) {
  int count = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(Held(dst), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    count += it->is_regular_file(ec);
  }
  return count;
}

// The tool killed at several moments of a run that holds a thousand files
// and replaces 500: during the copies (after a delay), and once it has held
// a first file, 300 and 800. Each of the destination's files is in place or
// held, never neither.
TEST(MirrorHold, ARunKilledAtAnyMomentLeavesEveryFileInPlaceOrHeld) {
  Ext4Volume volume(fs::path(), 64);
  REQUIRE_EXT4(volume);
  struct Point {
    int delayMs;  // after the start
    int held;     // or once this many files are held
  };
  for (const Point point : {Point{2, 0}, Point{20, 0}, Point{0, 1}, Point{0, 300}, Point{0, 800}}) {
    SCOPED_TRACE(testing::Message() << point.delayMs << " ms, " << point.held << " held");
    const Tree t(volume.path());
    fs::remove_all(t.src);
    fs::remove_all(t.dst);
    std::map<std::string, std::string> before;
    for (int i = 0; i < 1500; ++i) {
      const std::string name = "d" + std::to_string(i % 15) + "/f" + std::to_string(i) + ".mov";
      WriteFile(t.dst / name, "old " + std::to_string(i));
      mirrortest::SetTime(t.dst / name, 1'400'000'000);
      before[name] = "old " + std::to_string(i);
      if (i % 3 == 0) WriteFile(t.src / name, "new " + std::to_string(i));  // a replacement; the rest are extras
    }
    // Two thirds of the destination go: past the guard.
    std::vector<std::string> args = HoldArgs(t.src, t.dst);
    args.push_back("/NOGUARD");
    const pid_t pid = mirrortest::Start(ROBOCOPY_PATH, args, volume.path() / "log");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(point.delayMs));
    while (point.held > 0 && HeldCount(t.dst) < point.held) {
      siginfo_t info{};
      if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;  // ended first
    }
    kill(pid, SIGKILL);
    mirrortest::Finish(pid, volume.path() / "log");
    const std::vector<std::string> runs = Runs(t.dst);
    for (const auto& [name, content] : before) {
      bool found = mirrortest::Slurp(t.dst / name) == content;
      for (const std::string& run : runs) found = found || mirrortest::Slurp(Held(t.dst) / run / name) == content;
      EXPECT_TRUE(found) << name << " is neither in place nor held";
    }
    // The next run completes the mirror.
    const mirrortest::Outcome o = mirrortest::RunMirror(args, volume.path() / "log");
    EXPECT_EQ(o.exitCode & 8, 0) << o.err;
    EXPECT_EQ(mirrortest::Picture(t.dst), mirrortest::Picture(t.src));
  }
}

}  // namespace
