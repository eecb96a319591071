// A destination that other users may write to (a group's playout share, a
// studio's backup disk): nothing they do inside it makes a run read, write or
// remove anything outside it, hand them a copy, or hold the run up. Run as
// root, with the other user's part run as "nobody" through setpriv.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirror/mirror.h"
#include "mirror_support.h"
#include "tempdir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

constexpr unsigned kOther = 65534;  // nobody

// Why these tests cannot run here, or "".
std::string Refusal() {
  if (::geteuid() != 0) return "needs root, to act as another user";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return "no setpriv";
  return "";
}

// The shell command `line` as the other user.
std::string AsOther(const std::string& line) {
  return "setpriv --reuid=" + std::to_string(kOther) + " --regid=" + std::to_string(kOther) +
         " --clear-groups sh -c '" + line + "'";
}

// A destination the other user may write to, and a folder of that user's beside it.
struct Shared {
  TempDir dir;
  fs::path source = dir / "src", destination = dir / "dst", theirs = dir / "theirs";
  Shared() {
    // The source's root open to all too: its bits are the destination root's.
    for (const fs::path& root : {source, destination}) {
      fs::create_directories(root);
      fs::permissions(root, fs::perms::all);
    }
    fs::create_directories(theirs);
    ::chown(theirs.c_str(), kOther, kOther);
  }
  int Other(const std::string& line) const { return std::system(AsOther(line).c_str()); }
};

struct SwapCase {
  const char* name;
  std::vector<std::string> env;  // besides the swap
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

class MirrorSharedSwap : public testing::TestWithParam<SwapCase> {};

// Between the copies and their read-back (the run's flush), the other user
// puts a link to a folder of theirs in place of the folder the copy went
// to. Neither the read-back nor the removal of a copy that failed it may
// reach through that link.
TEST_P(MirrorSharedSwap, AFolderSwappedForALinkLeadsNoOperationOutside) {
  if (const std::string why = Refusal(); !why.empty()) GTEST_SKIP() << why;
  Shared s;
  WriteFile(s.source / "sub" / "clip.mov", "the private bytes of a clip");
  WriteFile(s.theirs / "clip.mov", "theirs");
  ::chown((s.theirs / "clip.mov").c_str(), kOther, kOther);
  const std::string swap =
      AsOther("mv " + (s.destination / "sub").string() + " " + (s.destination / "sub.old").string() + " && ln -s " +
              s.theirs.string() + " " + (s.destination / "sub").string());
  std::vector<std::string> env = GetParam().env;
  env.push_back("SWAP_COMMAND=" + swap);
  const mirrortest::Outcome run =
      mirrortest::RunMirror({s.source, s.destination, "/MIR"}, s.dir / "run", mirrortest::ShimEnv(env));
  ASSERT_TRUE(fs::is_symlink(s.destination / "sub")) << "the swap did not happen: " << run.err;
  EXPECT_EQ(ReadFile(s.theirs / "clip.mov"), "theirs") << run.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(s.theirs), fs::directory_iterator()), 1);
  EXPECT_NE(run.exitCode & 8, 0) << run.err;
  EXPECT_NE(run.err.find((s.destination / "sub" / "clip.mov").string()), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(, MirrorSharedSwap,
                         testing::Values(SwapCase{"ReadBack", {}}, SwapCase{"FailedFlush", {"SYNCFS_FAIL=1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PlantCase {
  const char* name;
  const char* plant;  // the other user's shell command; $T: the temporary's path, $M: a file of theirs
};

void PrintTo(const PlantCase& c, std::ostream* out) { *out << c.name; }

class MirrorSharedPlant : public testing::TestWithParam<PlantCase> {};

// The name of an interrupted copy's temporary follows from the source's
// name, size and time: the other user can plant something under it before
// the run. The copy never goes into it, nor into what it leads to.
TEST_P(MirrorSharedPlant, APlantedTemporaryIsNotResumed) {
  if (const std::string why = Refusal(); !why.empty()) GTEST_SKIP() << why;
  Shared s;
  const std::int64_t size = std::int64_t{64} << 20;  // big enough to be resumed under /Z
  const fs::path clip = s.source / "clip.mov";
  WriteFile(clip, "the private bytes of a clip");
  fs::resize_file(clip, static_cast<std::uintmax_t>(size));
  mirrortest::SetTime(clip, 1'700'000'000);
  const fs::path temp = s.destination / mirror::TemporaryName("clip.mov", size, {1'700'000'000, 0});
  const fs::path mine = s.theirs / "mine";
  std::string plant = GetParam().plant;
  for (const auto& [key, value] : {std::pair{std::string("$T"), temp.string()}, {"$M", mine.string()}}) {
    for (size_t at; (at = plant.find(key)) != std::string::npos;) plant.replace(at, key.size(), value);
  }
  ASSERT_EQ(s.Other(plant), 0) << plant;
  const mirrortest::Outcome run = mirrortest::RunMirror({s.source, s.destination, "/MIR", "/Z"}, s.dir / "run");
  EXPECT_EQ(run.exitCode & 8, 0) << run.err;
  struct stat copy;
  ASSERT_EQ(::lstat((s.destination / "clip.mov").c_str(), &copy), 0) << run.err;
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  EXPECT_EQ(copy.st_uid, 0u);
  EXPECT_EQ(copy.st_nlink, 1u);
  EXPECT_EQ(copy.st_size, size);
  EXPECT_EQ(ReadFile(s.destination / "clip.mov").substr(0, 27), "the private bytes of a clip");
  EXPECT_EQ(fs::file_size(mine), 0u) << "the other user's file received the copy";
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

INSTANTIATE_TEST_SUITE_P(, MirrorSharedPlant,
                         testing::Values(PlantCase{"HardLinkToTheirFile", "touch $M && ln $M $T"},
                                         PlantCase{"FileOfTheirs", "touch $M && touch $T"},
                                         PlantCase{"LinkToTheirFile", "touch $M && ln -s $M $T"}),
                         [](const auto& info) { return std::string(info.param.name); });

class MirrorSharedOwnFiles : public testing::TestWithParam<const char*> {};

// A pipe at one of the tool's own files, made by the other user before the
// list existed: the run refuses it with a line naming it, and ends.
TEST_P(MirrorSharedOwnFiles, APipeAtTheToolsOwnFileIsRefusedAndTheRunEnds) {
  if (const std::string why = Refusal(); !why.empty()) GTEST_SKIP() << why;
  Shared s;
  WriteFile(s.source / "clip.mov", "a clip");
  const fs::path pipe = s.destination / ".tarnvel" / GetParam();
  ASSERT_EQ(s.Other("mkdir " + pipe.parent_path().string() + " && mkfifo " + pipe.string()), 0);
  const pid_t pid = mirrortest::Start(ROBOCOPY_PATH, {s.source, s.destination, "/MIR"}, s.dir / "run");
  const mirrortest::Outcome run = mirrortest::FinishWithin(pid, s.dir / "run", 15);
  ASSERT_NE(run.exitCode, 128 + SIGKILL) << "the run hung on the pipe";
  EXPECT_EQ(run.exitCode, 9) << run.err;
  EXPECT_NE(run.err.find(pipe.string() + " : "), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(s.destination / "clip.mov"), "a clip");
  struct stat st;
  ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(, MirrorSharedOwnFiles, testing::Values("XXH128SUMS", "XXH128SUMS.new"), [](const auto& info) {
  std::string name = info.param;
  return name.substr(0, 10) + (name.size() > 10 ? "New" : "");
});

struct ModeCase {
  fs::perms first, then;  // the destination root's mode at the first run and the second
};

void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << std::oct << static_cast<int>(c.first) << "_" << static_cast<int>(c.then);
}

class MirrorSharedListModes : public testing::TestWithParam<ModeCase> {};

// The list names every file and its hash: it is no more readable than the
// destination's root, also when the root was made private after the list.
TEST_P(MirrorSharedListModes, TheListIsNoMoreReadableThanTheRoot) {
  if (const std::string why = Refusal(); !why.empty()) GTEST_SKIP() << why;
  Shared s;
  const ModeCase c = GetParam();
  WriteFile(s.source / "private" / "a.mov", "a");
  // The source's root too, since the destination's follows it.
  for (const fs::path& root : {s.source, s.destination}) fs::permissions(root, c.first);
  mirrortest::RunMirror({s.source, s.destination, "/MIR"}, s.dir / "first");
  WriteFile(s.source / "private" / "b.mov", "b");
  for (const fs::path& root : {s.source, s.destination}) fs::permissions(root, c.then);
  const mirrortest::Outcome run = mirrortest::RunMirror({s.source, s.destination, "/MIR"}, s.dir / "then");
  ASSERT_EQ(run.exitCode, 1) << run.err;
  const auto others = [](const fs::path& p) { return static_cast<int>(fs::status(p).permissions()) & 077; };
  const int root = static_cast<int>(c.then) & 077;
  const fs::path list = s.destination / ".tarnvel" / "XXH128SUMS";
  EXPECT_EQ(others(s.destination / ".tarnvel") & ~root, 0);
  EXPECT_EQ(others(list) & ~root & 044, 0);
  EXPECT_EQ(others(list) & 022, 0);
  if ((static_cast<int>(c.then) & 004) == 0) EXPECT_NE(s.Other("cat " + list.string() + " 2>/dev/null"), 0);
}

INSTANTIATE_TEST_SUITE_P(, MirrorSharedListModes,
                         testing::Values(ModeCase{fs::perms(0700), fs::perms(0700)},
                                         ModeCase{fs::perms(0755), fs::perms(0711)},
                                         ModeCase{fs::perms(0755), fs::perms(0750)},
                                         ModeCase{fs::perms(0777), fs::perms(0777)}));

}  // namespace
