// The hot folder's scheduling without a window: which reports start a run,
// the run owed after a run, files left in use waiting for their writer, and
// the disk checks on real mounts. Times are passed in: no test sleeps.
#include "funcoes/hotfolder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "funcoes/mirrorfailures.h"
#include "platform/dirwatch.h"
#include "tempdir.h"
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include "ext4_volume.h"
#include "unprivileged.h"
#endif

namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using TAsk = THotFolderSchedule::TAsk;
using Clock = THotFolderSchedule::Clock;
using platform::FileActivity;
using platform::FileWriter;

const std::u16string Clip = u"/src/clip.mxf", Other = u"/src/other.mxf";

// A schedule whose files are what the test says they are.
struct Fixture {
  std::map<std::u16string, FileActivity> files;
  THotFolderSchedule schedule{[this](const std::u16string& path) {
    const auto found = files.find(path);
    return found == files.end() ? FileActivity{} : found->second;
  }};
  Clock::time_point t0 = Clock::now();
  Clock::time_point At(Clock::duration d) const { return t0 + d; }

  // A run from start to end that left inUse in use; true when one more is owed.
  bool Run(Clock::duration start, Clock::duration end, std::vector<std::u16string> inUse = {}) {
    schedule.RunStarted(At(start));
    return schedule.RunEnded(inUse, At(end));
  }
};

TEST(HotFolderSchedule, ReportsStartARunUnlessARunSinceHasSeenThem) {
  Fixture f;
  EXPECT_EQ(f.schedule.Reported(Clip, f.At(0s), f.At(0s)), TAsk::Run);
  EXPECT_FALSE(f.Run(1s, 2s));
  // Read before that run started: it saw the change.
  EXPECT_EQ(f.schedule.Reported(Clip, f.At(500ms), f.At(3s)), TAsk::Nothing);
  EXPECT_EQ(f.schedule.Lost(f.At(500ms)), TAsk::Nothing);
  EXPECT_EQ(f.schedule.Reported(Clip, f.At(1500ms), f.At(3s)), TAsk::Run);
  EXPECT_EQ(f.schedule.Lost(f.At(1500ms)), TAsk::Run);
}

TEST(HotFolderSchedule, AnAskDuringARunIsOwedOnceAfterIt) {
  struct Case {
    const char* name;
    std::function<TAsk(Fixture&)> ask;
  } cases[] = {
      {"report", [](Fixture& f) { return f.schedule.Reported(Clip, f.At(2s), f.At(2s)); }},
      {"changes lost", [](Fixture& f) { return f.schedule.Lost(f.At(2s)); }},
      {"watch started", [](Fixture& f) { return f.schedule.Armed(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.schedule.RunStarted(f.At(1s));
    EXPECT_TRUE(f.schedule.Running());
    EXPECT_EQ(c.ask(f), TAsk::AfterRun);
    EXPECT_TRUE(f.schedule.RunEnded({}, f.At(3s)));
    EXPECT_FALSE(f.schedule.Running());
    // Owed once: the next run asked for nothing.
    EXPECT_FALSE(f.Run(4s, 5s));
  }
}

TEST(HotFolderSchedule, AFileLeftInUseWaitsForItsWritersClose) {
  Fixture f;
  f.files[Clip] = {FileWriter::Open, 0ms};
  f.schedule.RunStarted(f.At(0s));
  // Every write of the file being copied in is reported during the run.
  EXPECT_EQ(f.schedule.Reported(Clip, f.At(1s), f.At(1s)), TAsk::AfterRun);
  EXPECT_FALSE(f.schedule.RunEnded({Clip}, f.At(2s)));  // its asks were about the file still written
  for (int write = 3; write < 10; ++write)
    EXPECT_EQ(f.schedule.Reported(Clip, f.At(std::chrono::seconds(write)), f.At(std::chrono::seconds(write))),
              TAsk::Nothing);
  if (platform::DirWatchReportsClose) {
    EXPECT_FALSE(f.schedule.NextLook());  // its close will be reported: no timer
  } else {
    // No close will be reported: it is looked at again, and again while it stays open.
    ASSERT_TRUE(f.schedule.NextLook());
    EXPECT_EQ(*f.schedule.NextLook(), f.At(11s));
    EXPECT_EQ(f.schedule.Look(f.At(11s)), TAsk::Nothing);
    ASSERT_TRUE(f.schedule.NextLook());
    EXPECT_EQ(*f.schedule.NextLook(), f.At(13s));
  }
  // Another file is not held up by it.
  EXPECT_EQ(f.schedule.Reported(Other, f.At(9s), f.At(9s)), TAsk::Run);
  f.files[Clip] = {FileWriter::Closed, 0ms};
  EXPECT_EQ(f.schedule.Reported(Clip, f.At(10s), f.At(10s)), TAsk::Run);
}

TEST(HotFolderSchedule, AFileWhoseWriterCannotBeSeenRunsAfterTwoQuietSeconds) {
  Fixture f;
  f.files[Clip] = {FileWriter::Unknown, 500ms};
  EXPECT_FALSE(f.Run(0s, 1s, {Clip}));
  // Changed 0.5 s before the run ended: looked at again 1.5 s later.
  ASSERT_TRUE(f.schedule.NextLook());
  EXPECT_EQ(*f.schedule.NextLook(), f.At(2500ms));
  f.files[Clip] = {FileWriter::Unknown, 700ms};  // the same change, seen later
  EXPECT_EQ(f.schedule.Reported(Clip, f.At(1200ms), f.At(1200ms)), TAsk::Nothing);
  EXPECT_EQ(*f.schedule.NextLook(), f.At(2500ms));
  EXPECT_EQ(f.schedule.Look(f.At(2s)), TAsk::Nothing);  // not due yet
  // It was written again meanwhile: it waits for its new quiet time.
  f.files[Clip] = {FileWriter::Unknown, 300ms};
  EXPECT_EQ(f.schedule.Look(f.At(2500ms)), TAsk::Nothing);
  ASSERT_TRUE(f.schedule.NextLook());
  EXPECT_EQ(*f.schedule.NextLook(), f.At(4200ms));
  // Quiet at last, and no report comes (a share reports no close): the timer asks.
  f.files[Clip] = {FileWriter::Unknown, 2s};
  EXPECT_EQ(f.schedule.Look(f.At(4200ms)), TAsk::Run);
  EXPECT_FALSE(f.schedule.NextLook());
}

TEST(HotFolderSchedule, AFileLeftInUseAndDoneByTheRunsEndIsOwedARun) {
  struct Case {
    const char* name;
    FileActivity activity;
    bool owed;
  } cases[] = {
      {"closed", {FileWriter::Closed, 0ms}, true},
      {"quiet long enough", {FileWriter::Unknown, 3s}, true},
      {"gone", {FileWriter::Unknown, std::nullopt}, true},
      {"still open", {FileWriter::Open, 0ms}, false},
      {"changed just now", {FileWriter::Unknown, 100ms}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.files[Clip] = c.activity;
    EXPECT_EQ(f.Run(0s, 1s, {Clip}), c.owed);
  }
}

TEST(HotFolderSchedule, AsksBeyondTheNamesKeptAreOwedAll) {
  Fixture f;
  f.schedule.RunStarted(f.At(0s));
  for (size_t i = 0; i <= THotFolderSchedule::NamesKept; ++i) {
    const std::u16string name = u"/src/f" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(i / 26, u'x');
    f.files[name] = {FileWriter::Open, 0ms};
    f.schedule.Reported(name, f.At(1s), f.At(1s));
  }
  // The one past the bound is not known by name: a run covers it.
  EXPECT_TRUE(f.schedule.RunEnded({}, f.At(2s)));
}

TEST(HotFolderSchedule, ANewWatchForgetsTheFilesOfTheOldOne) {
  Fixture f;
  f.files[Clip] = {FileWriter::Open, 0ms};
  EXPECT_FALSE(f.Run(0s, 1s, {Clip}));
  EXPECT_EQ(f.schedule.Armed(), TAsk::Run);
  EXPECT_EQ(f.schedule.Reported(Clip, f.At(2s), f.At(2s)), TAsk::Run);
}

// Only a run that ended by itself saw the changes read before it started; a
// crashed one owes a run (at most once per gap), a stopped one waits for the
// next report.
TEST(HotFolderSchedule, OnlyARunThatEndedByItselfCoversTheReportsBeforeIt) {
  using TRunEnd = THotFolderSchedule::TRunEnd;
  struct Case {
    const char* name;
    TRunEnd end;
    TAsk lateReport;                    // a report read before the run, handled after it
    std::optional<Clock::duration> at;  // when the schedule runs again by itself
  } cases[] = {
      {"done", TRunEnd::Done, TAsk::Nothing, std::nullopt},
      {"failed files", TRunEnd::Failed, TAsk::Nothing, 60s + 3s},
      {"crash or fatal error", TRunEnd::Fatal, TAsk::Run, 3s},
      {"stopped by the user", TRunEnd::Stopped, TAsk::Run, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(f.schedule.Reported(Clip, f.At(0s), f.At(0s)), TAsk::Run);
    f.schedule.RunStarted(f.At(1s));
    EXPECT_EQ(f.schedule.Reported(Other, f.At(2s), f.At(2s)), TAsk::AfterRun);
    // Owed at once only by a run that saw its changes; never by a stopped one.
    EXPECT_EQ(f.schedule.RunEnded({}, f.At(3s), c.end), c.end == TRunEnd::Done || c.end == TRunEnd::Failed);
    EXPECT_EQ(f.schedule.NextLook(), c.at ? std::optional(f.At(*c.at)) : std::nullopt);
    EXPECT_EQ(f.schedule.Reported(Clip, f.At(500ms), f.At(4s)), c.lateReport);
  }
}

TEST(HotFolderSchedule, ACrashingRunIsRunAgainAtMostOncePerGap) {
  using TRunEnd = THotFolderSchedule::TRunEnd;
  Fixture f;
  f.schedule.RunStarted(f.At(0s));
  EXPECT_FALSE(f.schedule.RunEnded({}, f.At(1s), TRunEnd::Fatal));
  EXPECT_EQ(f.schedule.NextLook(), f.At(1s));
  EXPECT_EQ(f.schedule.Look(f.At(1s)), TAsk::Run);
  EXPECT_EQ(f.schedule.NextLook(), std::nullopt);
  f.schedule.RunStarted(f.At(1s));
  EXPECT_FALSE(f.schedule.RunEnded({}, f.At(2s), TRunEnd::Fatal));
  EXPECT_EQ(f.schedule.NextLook(), f.At(31s));
  EXPECT_EQ(f.schedule.Look(f.At(30s)), TAsk::Nothing);
  EXPECT_EQ(f.schedule.Look(f.At(31s)), TAsk::Run);
  // A run that succeeds owes nothing more.
  f.schedule.RunStarted(f.At(31s));
  EXPECT_FALSE(f.schedule.RunEnded({}, f.At(32s), TRunEnd::Done));
  EXPECT_EQ(f.schedule.NextLook(), std::nullopt);
}

TEST(RunEndOf, TellsHowARunEndedFromItsExitAndItsLines) {
  using TRunEnd = THotFolderSchedule::TRunEnd;
  const std::string inUse = "ERROR : File In Use /src/a.mxf : open for writing\n";
  const std::string failed = "ERROR : Copying File /src/b.mxf : No space left on device\n";
  const std::string guard =
      "ERROR : Removing Extras : 150 of 200 files in the destination would be removed; none removed\n";
  struct Case {
    const char* name;
    platform::ChildEnd end;
    std::string output;
    bool stopped;
    TRunEnd expected;
  } cases[] = {
      {"copied", {true, 1, 0}, "", false, TRunEnd::Done},
      {"nothing to do", {true, 0, 0}, "", false, TRunEnd::Done},
      {"files failed", {true, 8, 0}, failed, false, TRunEnd::Failed},
      {"failed with no line", {true, 9, 0}, "", false, TRunEnd::Failed},
      {"only files in use", {true, 8, 0}, inUse, false, TRunEnd::Done},
      {"in use and failed", {true, 8, 0}, inUse + failed, false, TRunEnd::Failed},
      {"removals held back by the guard", {true, 9, 0}, guard, false, TRunEnd::Done},
      {"held back and in use", {true, 9, 0}, guard + inUse, false, TRunEnd::Done},
      {"held back and failed", {true, 9, 0}, guard + failed, false, TRunEnd::Failed},
      {"fatal error", {true, 16, 0}, "", false, TRunEnd::Fatal},
      {"killed", {true, 0, 9}, "", false, TRunEnd::Fatal},
      {"crashed (Windows)", {true, int(0xC0000005), 0}, "", false, TRunEnd::Fatal},
      {"stopped", {true, 0, 9}, "", true, TRunEnd::Stopped},
      {"end unknown", {false, 0, 0}, "", false, TRunEnd::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMirrorFailures failures;
    failures.Feed(c.output);
    failures.Finish();
    EXPECT_EQ(RunEndOf(c.end, failures, c.stopped), c.expected);
  }
}

// Eight mic tracks recorded at once: every file left in use is remembered,
// not only the first few the notice shows, and a name holding " : " whole.
TEST(FilesLeftInUse, RemembersEveryFileWhateverTheirNumberAndNames) {
#ifdef _WIN32
  const std::string src = "C:\\src\\", odd = "mic 7 - left.wav";
#else
  const std::string src = "/src/", odd = "mic 7 : left.wav";
#endif
  std::string output;
  std::vector<std::u16string> expected;
  for (int track = 0; track < 8; ++track) {
    const std::string name = track == 7 ? odd : "mic " + std::to_string(track) + ".wav";
    output += track % 2 ? "ERROR : File In Use " + src + name + " : open for writing\n"
                        : "ERROR 32 (0x00000020) Copying File " + src + name +
                              "\nThe process cannot access the file because it is being used by another process.\n";
    const std::string full = src + name;
    expected.emplace_back(full.begin(), full.end());
  }
  TMirrorFailures failures;
  failures.Feed(output);
  failures.Finish();
  EXPECT_EQ(failures.Lines().size(), TMirrorFailures::LinesKept);  // what a notice may show
  const std::u16string root(src.begin(), src.end() - 1);
  EXPECT_EQ(FilesLeftInUse(failures, root, u"/dst"), expected);
}

TEST(FilesLeftInUse, TakesEachNamedFileBackToTheSource) {
  // Full paths as each system writes them.
#ifdef _WIN32
  const std::string src = "C:\\src", dst = "C:\\dst", sep = "\\";
#else
  const std::string src = "/src", dst = "/dst", sep = "/";
#endif
  const auto w = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
  struct Case {
    std::string output;
    std::vector<std::u16string> files;
  } cases[] = {
      {"ERROR : File In Use " + src + sep + "day" + sep + "clip.mxf : open for writing\n",
       {w(src + sep + "day" + sep + "clip.mxf")}},
      {"ERROR : File In Use " + dst + sep + "day" + sep + "clip.mxf : open for writing\n",
       {w(src + sep + "day" + sep + "clip.mxf")}},
      {"ERROR : File In Use day" + sep + "clip.mxf : open for writing\n", {w(src + sep + "day" + sep + "clip.mxf")}},
      {"2026/01/02 10:00:00 ERROR 32 (0x00000020) Copying File " + src + sep +
           "clip.mxf\n"
           "The process cannot access the file because it is being used by another process.\n",
       {w(src + sep + "clip.mxf")}},
      {"ERROR : Copying File " + dst + sep + "full.mxf : No space left on device\n", {}},
      {"ERROR : File In Use " + src + sep + "a.mxf : open for writing\nERROR : File In Use " + src + sep +
           "b.mxf : open for writing\n",
       {w(src + sep + "a.mxf"), w(src + sep + "b.mxf")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TMirrorFailures failures;
    failures.Feed(c.output);
    failures.Finish();
    EXPECT_EQ(FilesLeftInUse(failures, w(src), w(dst + sep)), c.files);
  }
}

#ifndef _WIN32

TEST(FileActivity, TellsAWriterAtWorkFromAClosedFile) {
  TempDir dir;
  const fs::path file = dir / "clip.mxf";
  WriteFile(file, "x");
  EXPECT_EQ(platform::FileActivityOf(file.u16string()).writer, FileWriter::Closed);
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "y", 1), 1);
  const FileActivity writing = platform::FileActivityOf(file.u16string());
  EXPECT_EQ(writing.writer, FileWriter::Open);
  ASSERT_TRUE(writing.sinceChange);
  EXPECT_LT(*writing.sinceChange, 5s);
  ::close(fd);
  EXPECT_EQ(platform::FileActivityOf(file.u16string()).writer, FileWriter::Closed);
  EXPECT_FALSE(platform::FileActivityOf((dir / "missing").u16string()).sinceChange);
}

// Another user's file: the system does not tell whether it is being written.
TEST(FileActivity, AnotherUsersFileTellsNothingOfItsWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be another user than the file's owner";
  TempDir dir;
  const fs::path file = dir / "clip.mxf";
  WriteFile(file, "x");
  fs::permissions(dir.path(), fs::perms::all);
  ScopedUnprivileged nobody;
  ASSERT_TRUE(nobody.Active());
  const FileActivity activity = platform::FileActivityOf(file.u16string());
  EXPECT_EQ(activity.writer, FileWriter::Unknown);
  EXPECT_TRUE(activity.sinceChange);
}

TEST(DiskChecks, AnUnpluggedDiskIsToldFromItsBareMountPoint) {
  TempDir dir;
  const fs::path mount = dir / "backup", folder = mount / "projetos";
  auto disk = std::make_unique<Ext4Volume>(mount);
  if (!disk->Mounted()) GTEST_SKIP() << disk->Refusal();
  fs::create_directories(folder);
  EXPECT_TRUE(platform::IsMountPoint(mount.u16string()));
  EXPECT_FALSE(platform::IsMountPoint(folder.u16string()));
  EXPECT_TRUE(platform::IsMountPoint(u"/"));
  EXPECT_EQ(DiskMountPoint(folder.u16string()), mount.u16string());
  EXPECT_EQ(DiskMountPoint(mount.u16string()), mount.u16string());
  EXPECT_EQ(DiskMountPoint(dir.path().u16string()).find(dir.path().u16string()), std::u16string::npos);
  EXPECT_TRUE(DiskConnected(mount.u16string(), folder.u16string()));

  ASSERT_TRUE(disk->Unplug());
  fs::create_directories(folder);  // what a careless mirror would make on the system's disk
  EXPECT_FALSE(platform::IsMountPoint(mount.u16string()));
  EXPECT_FALSE(DiskConnected(mount.u16string(), folder.u16string()));
  EXPECT_FALSE(DiskConnected(mount.u16string(), mount.u16string()));
  // Nothing remembered, or a mount point that does not hold the folder: no guard.
  EXPECT_TRUE(DiskConnected(u"", folder.u16string()));
  EXPECT_TRUE(DiskConnected(mount.u16string(), dir.path().u16string()));
  // Shown again while unplugged, the bare folder does not replace what was remembered.
  EXPECT_EQ(DiskToRemember(mount.u16string(), folder.u16string()), mount.u16string());
  EXPECT_EQ(DiskToRemember(u"", folder.u16string()), DiskMountPoint(folder.u16string()));

  // Any disk mounted there again.
  disk.reset();
  fs::remove_all(mount);
  Ext4Volume other(mount);
  ASSERT_TRUE(other.Mounted());
  fs::create_directories(folder);
  EXPECT_TRUE(DiskConnected(mount.u16string(), folder.u16string()));
  EXPECT_EQ(DiskToRemember(mount.u16string(), folder.u16string()), mount.u16string());
}

#endif

}  // namespace
