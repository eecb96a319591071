#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "folder_monitor/FolderMon.h"
#include "funcoes/exceptions.h"
#include "funcoes/mainthread.h"
#include "platform/text.h"
#include "tempdir.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "ext4_volume.h"
#include "samba_share.h"
#include "unprivileged.h"
#endif

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

// Deadlines only keep a fault from hanging the run; nothing is asserted on time.
bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) CheckSynchronize(10);
  return done();
}

void DrainFor(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) CheckSynchronize(10);
}

std::string Utf8(const WideString& s) { return platform::ToUtf8(s); }

// Files named "~probe..." are written until one is reported, which shows the
// worker is in its wait; the tests then ignore them.
bool IsProbe(const WideString& name) { return name.find(u"~probe") != WideString::npos; }

struct Delivery {
  TFolderAction action;
  std::string name;
  bool operator==(const Delivery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivery& d) {
  return out << "{" << int(d.action) << ", " << d.name << "}";
}

std::string Rel(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* p : parts) {
    if (!out.empty()) out += platform::ToUtf8(WideString(1, PathDelim));
    out += p;
  }
  return out;
}

// True when want appears in got in order, other records possibly in between.
bool InOrder(const std::vector<Delivery>& got, const std::vector<Delivery>& want) {
  size_t i = 0;
  for (const Delivery& d : got)
    if (i < want.size() && d == want[i]) ++i;
  return i == want.size();
}

#ifndef _WIN32
// The inotify descriptors this process holds.
std::set<int> InotifyFds() {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string() == "anon_inode:inotify") fds.insert(std::stoi(e.path().filename().string()));
  }
  return fds;
}

std::set<int> NewFds(const std::set<int>& before) {
  std::set<int> out;
  for (int fd : InotifyFds())
    if (!before.count(fd)) out.insert(fd);
  return out;
}

bool FdClosed(int fd) { return !InotifyFds().count(fd); }
#endif

struct ChangeCase;

class FolderMonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IsMainThread();
    Prepare("watched");
  }

  // A fresh monitor on a fresh folder (below tmp unless a full path) whose
  // reports go to got, gone and back.
  void Prepare(const std::filesystem::path& folder) {
    got.clear();
    gone = back = 0;
    watched = tmp / folder;
    std::filesystem::create_directories(watched);
    mon = std::make_unique<TFolderMon>();
    mon->SetFolder(U(watched));
    mon->SetOnFolderChange([this](TFolderMon* sender, TFolderItemInfo item) {
      EXPECT_EQ(sender, mon.get());
      if (IsProbe(item.Name))
        watching = true;
      else
        got.push_back({item.Action, Utf8(item.Name)});
    });
    mon->SetOnFolderGone([this](TFolderMon*) { ++gone; });
    mon->SetOnFolderBack([this](TFolderMon*) { ++back; });
  }

  bool Reported(const std::string& name) const {
    return std::any_of(got.begin(), got.end(), [&](const Delivery& d) { return d.name == name; });
  }

  void Start(TChangeTypes changes, bool subFolders = false) {
    mon->SetMonitoredChanges(changes);
    mon->SetMonitorSubFolders(subFolders);
    mon->Activate();
    WaitUntilWatching();
  }

  // Starts watching; on Linux also returns the inotify descriptor the new
  // worker opened, so a test can see when that worker ends (-1 elsewhere).
  int StartWorker(TChangeTypes changes) {
#ifdef _WIN32
    Start(changes);
    return -1;
#else
    const auto before = InotifyFds();
    Start(changes);
    const auto fds = NewFds(before);
    EXPECT_EQ(fds.size(), 1u) << "one worker, one descriptor";
    return fds.size() == 1 ? *fds.begin() : -1;
#endif
  }

  void WaitUntilWatching() {
    watching = false;
    for (int k = 0; !watching && k < 100; ++k) {
      WriteFile(watched / ("~probe" + std::to_string(probes++)), "");
      DrainUntil([&] { return watching; }, std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(watching) << "the worker never reported a probe";
  }

  TempDir tmp;
  std::filesystem::path watched;
  std::unique_ptr<TFolderMon> mon;
  std::vector<Delivery> got;
  int gone = 0, back = 0;
  bool watching = false;
  int probes = 0;

  void ExpectReported(const ChangeCase& c);
};

TEST(FolderMonMisuse, MessagesAndStateLeftUnchanged) {
  struct Case {
    const char* name;
    bool activeFirst;
    std::function<void(TFolderMon&, const std::filesystem::path& dir)> act;
    const char* message;  // "" when nothing may be raised
  };
  const WideString folder = u"caf\u00e9";
  const std::vector<Case> cases = {
      {"empty set, missing folder", false,
       [](TFolderMon& m, auto& dir) {
         m.SetMonitoredChanges(TChangeTypes(0));
         m.SetFolder(U(dir / "missing"));
         m.Activate();
       },
       "Please specify event(s) to be monitored"},
      {"missing folder", false,
       [](TFolderMon& m, auto& dir) {
         m.SetFolder(U(dir / "missing"));
         m.Activate();
       },
       "Please supply valid/existing folder"},
      {"a file as folder", false,
       [](TFolderMon& m, auto& dir) {
         m.SetFolder(U(dir / "file.txt"));
         m.Activate();
       },
       "Please supply valid/existing folder"},
      {"empty folder", false,
       [](TFolderMon& m, auto&) {
         m.SetFolder(u"");
         m.Activate();
       },
       "Please supply valid/existing folder"},
      {"active, another folder", true, [](TFolderMon& m, auto& dir) { m.SetFolder(U(dir / "other")); },
       "Currently still actively monitoring a folder. Please deactivate before changing monitored folder."},
      // Linux names "clips" and "Clips" two folders; Windows one.
      {"active, same folder in other ASCII case", true,
       [](TFolderMon& m, auto&) { m.SetFolder(platform::AsciiUpper(m.Folder())); },
#ifdef _WIN32
       ""},
#else
       "Currently still actively monitoring a folder. Please deactivate before changing monitored folder."},
#endif
      {"active, folder differing in a non-ASCII letter's case", true,
       [](TFolderMon& m, auto&) {
         WideString upper = m.Folder();
         upper.back() = u'\u00c9';
         m.SetFolder(upper);
       },
       "Currently still actively monitoring a folder. Please deactivate before changing monitored folder."},
      {"active, same set", true, [](TFolderMon& m, auto&) { m.SetMonitoredChanges(TChangeTypes(59)); }, ""},
      {"active, another set", true, [](TFolderMon& m, auto&) { m.SetMonitoredChanges({ctFileName}); },
       "The monitor must be deactivated before changing the monitored event(s)"},
      {"active, same subfolder flag", true, [](TFolderMon& m, auto&) { m.SetMonitorSubFolders(true); }, ""},
      {"active, another subfolder flag", true, [](TFolderMon& m, auto&) { m.SetMonitorSubFolders(false); },
       "Please deactivate the monitor first"},
      {"worker without a monitor", false, [](TFolderMon&, auto&) { TFolderMonWorker::Create(nullptr); },
       "Reference to TFolderMon instance must be specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::filesystem::create_directories(tmp / std::filesystem::path(folder));
    WriteFile(tmp / "file.txt", "x");
    TFolderMon m;
    m.SetFolder(U(tmp / std::filesystem::path(folder)));
    m.SetMonitoredChanges(TChangeTypes(59));
    m.SetMonitorSubFolders(true);
    if (c.activeFirst) m.Activate();
    const WideString folderBefore = m.Folder();
    const TChangeTypes changesBefore = m.MonitoredChanges();
    const bool subBefore = m.MonitorSubFolders(), activeBefore = m.IsActive();

    std::string raised;
    try {
      c.act(m, tmp.path());
    } catch (const Exception& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, c.message);
    if (c.activeFirst) {  // refused or equal: nothing changed, the stored letter case included
      EXPECT_EQ(Utf8(m.Folder()), Utf8(folderBefore));
      EXPECT_EQ(m.MonitoredChanges(), changesBefore);
      EXPECT_EQ(m.MonitorSubFolders(), subBefore);
      EXPECT_EQ(m.IsActive(), activeBefore);
    } else {
      EXPECT_FALSE(m.IsActive());
    }
  }
}

TEST(FolderMonFilters, ChangeTypesGiveTheirNotifyBits) {
  const TChangeTypes hotFolder{ctFileName, ctDirName, ctSize, ctLastWriteTime, ctLastAccessTime};
  EXPECT_EQ(hotFolder.Bits(), 59);
  EXPECT_EQ(sizeof(TChangeTypes), 1u);
  struct Case {
    TChangeTypes set;
    std::uint32_t filter;
  } cases[] = {
      {TChangeTypes(59), 0x3B},
      {{ctSecurityAttr}, 0x100},
      {{ctFileName, ctDirName, ctAttr, ctSize, ctLastWriteTime, ctLastAccessTime, ctCreationTime, ctSecurityAttr},
       0x17F},
      {TChangeTypes(0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NotifyFilterFor(c.set), c.filter) << int(c.set.Bits());
}

TEST_F(FolderMonTest, ActivateDeactivateAndDestroyCallEachHandlerOnce) {
  int activated = 0, deactivated = 0;
  bool activeInside = false, inactiveInside = false;
  mon->SetOnActivated([&](TFolderMon* s) {
    ++activated;
    activeInside = s == mon.get() && s->IsActive();
  });
  mon->SetOnDeactivated([&](TFolderMon* s) {
    ++deactivated;
    inactiveInside = s == mon.get() && !s->IsActive();
  });
  mon->SetMonitoredChanges({ctFileName});
#ifndef _WIN32
  const auto before = InotifyFds();
#endif
  mon->Activate();
  mon->Activate();
  EXPECT_EQ(activated, 1);
  EXPECT_TRUE(activeInside);
#ifndef _WIN32
  EXPECT_EQ(NewFds(before).size(), 1u) << "one worker, one watch";
#endif
  mon->Deactivate();
  mon->Deactivate();
  EXPECT_EQ(deactivated, 1);
  EXPECT_TRUE(inactiveInside);

  mon->Activate();
  EXPECT_EQ(activated, 2);
  mon.reset();  // destroying an active monitor
  EXPECT_EQ(deactivated, 2);

  TFolderMon idle;
  idle.SetOnDeactivated([&](TFolderMon*) { ++deactivated; });
  idle.SetIsActive(false);
  EXPECT_EQ(deactivated, 2);
}

struct ChangeCase {
  const char* name;
  TChangeTypes changes;
  bool subFolders;
  std::function<void(const std::filesystem::path&)> before, change;
  std::vector<Delivery> want;
};

void Nothing(const std::filesystem::path&) {}

bool RunningUnderWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

void FolderMonTest::ExpectReported(const ChangeCase& c) {
  SCOPED_TRACE(c.name);
  Prepare(c.name);
  c.before(watched);
  Start(c.changes, c.subFolders);
  c.change(watched);
  EXPECT_TRUE(DrainUntil([&] { return InOrder(got, c.want); })) << ::testing::PrintToString(got);
  mon.reset();
}

TEST_F(FolderMonTest, RealChangesAreReportedWithTheirNames) {
  const std::vector<ChangeCase> cases = {
      {"file created", {ctFileName}, false, Nothing, [](auto& d) { WriteFile(d / "a.txt", "x"); }, {{faNew, "a.txt"}}},
      {"rename",
       {ctFileName},
       false,
       [](auto& d) { WriteFile(d / "old.txt", "x"); },
       [](auto& d) { std::filesystem::rename(d / "old.txt", d / "new.txt"); },
       {{faRenamedOld, "old.txt"}, {faRenamedNew, "new.txt"}}},
      {"file written right after its new subfolder",
       TChangeTypes(59),
       true,
       Nothing,
       [](auto& d) {
         std::filesystem::create_directory(d / "sub");
         WriteFile(d / "sub" / "name.txt", "x");
       },
       {{faNew, "sub"}, {faNew, Rel({"sub", "name.txt"})}}},
      {"moved in from outside",
       {ctFileName},
       false,
       [](auto& d) { WriteFile(d.parent_path() / "in.txt", "x"); },
       [](auto& d) { std::filesystem::rename(d.parent_path() / "in.txt", d / "in.txt"); },
       {{faNew, "in.txt"}}},
      {"moved out",
       {ctFileName},
       false,
       [](auto& d) { WriteFile(d / "out.txt", "x"); },
       [](auto& d) { std::filesystem::rename(d / "out.txt", d.parent_path() / "out.txt"); },
       {{faRemoved, "out.txt"}}},
  };
  for (const ChangeCase& c : cases) ExpectReported(c);
}

TEST_F(FolderMonTest, ChangesInFoldersThatExistedBeforeAreReported) {
  // Wine watches only the subfolders created after the watch began.
  if (RunningUnderWine()) GTEST_SKIP() << "Wine does not watch subfolders that already exist";
  const std::vector<ChangeCase> cases = {
      {"file in an existing subfolder, removed",
       {ctFileName},
       true,
       [](auto& d) { WriteFile(d / "deep" / "er" / "f.txt", "x"); },
       [](auto& d) { std::filesystem::remove(d / "deep" / "er" / "f.txt"); },
       {{faRemoved, Rel({"deep", "er", "f.txt"})}}},
      // The renamed folder's watch must follow its new name.
      {"file created in a renamed subfolder",
       TChangeTypes(59),
       true,
       [](auto& d) { std::filesystem::create_directories(d / "d1" / "inner"); },
       [](auto& d) {
         std::filesystem::rename(d / "d1", d / "d2");
         WriteFile(d / "d2" / "inner" / "f.txt", "");
       },
       {{faRenamedOld, "d1"}, {faRenamedNew, "d2"}, {faNew, Rel({"d2", "inner", "f.txt"})}}},
  };
  for (const ChangeCase& c : cases) ExpectReported(c);
}

// The watches below a large folder are set up by the worker, after Activate
// has returned: what changes down there meanwhile is still reported.
TEST_F(FolderMonTest, ChangesWhileTheWatchesAreSetUpAreReported) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine does not watch subfolders that already exist";
  const int folders = 1500;
  for (int i = 0; i < folders; ++i) WriteFile(watched / ("d" + std::to_string(i)) / "f.txt", "x");
  const std::string last = "d" + std::to_string(folders - 1), before = "d" + std::to_string(folders - 2);
  mon->SetMonitoredChanges(TChangeTypes(59));
  mon->SetMonitorSubFolders(true);
  mon->Activate();
  WriteFile(watched / last / "new.txt", "n");
  WriteFile(watched / before / "f.txt", "changed");
  EXPECT_TRUE(DrainUntil([&] {
    return Reported(Rel({last.c_str(), "new.txt"})) && Reported(Rel({before.c_str(), "f.txt"}));
  })) << got.size()
      << " reports";
}

// Changes the platform could not keep (its queue overflowed while the worker
// waited for a handler) are told once, through OnChangesLost.
TEST_F(FolderMonTest, LostChangesAreToldOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "the overflow is provoked through inotify's queue limit";
#else
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  int lost = 0;
  bool flooded = false;
  TChangeClock::time_point readAt, floodEnd;
  mon->SetOnChangesLost([&](TFolderMon* sender) {
    ++lost;
    readAt = sender->ChangeReadAt();
  });
  mon->SetOnFolderChange([&](TFolderMon*, TFolderItemInfo item) {
    if (IsProbe(item.Name)) {
      watching = true;
    } else if (!flooded) {
      // The worker waits in this hand-off while the queue overflows.
      flooded = true;
      for (int i = 0; i < queued + 100; ++i) WriteFile(watched / ("p" + std::to_string(i % 2)), std::to_string(i));
      floodEnd = TChangeClock::now();
    }
  });
  Start(TChangeTypes(59));
  WriteFile(watched / "start.txt", "");
  // The flood's writes take their own time; the wait for the notice starts after them.
  ASSERT_TRUE(DrainUntil([&] { return flooded; }));
  EXPECT_TRUE(DrainUntil([&] { return lost > 0; }));
  DrainFor(std::chrono::milliseconds(300));
  EXPECT_EQ(lost, 1);
  EXPECT_GT(readAt, floodEnd) << "read after the changes it stands for";
#endif
}

// The handler of the first record pumps the queue, as a handler running a
// nested message loop does: the next record must wait until it has returned.
TEST_F(FolderMonTest, RecordsOfOneBatchArriveInOrderOneHandlerAtATime) {
  int depth = 0;
  bool overlapped = false;
  bool triggered = false;
  mon->SetOnFolderChange([&](TFolderMon*, TFolderItemInfo item) {
    if (depth++ > 0) overlapped = true;
    if (IsProbe(item.Name)) {
      watching = true;
    } else if (item.Name == u"trigger") {
      triggered = true;
      // The worker is held in this hand-off, so these three gather into one batch.
      for (const char* n : {"a", "b", "c"}) WriteFile(watched / n, "");
    } else {
      got.push_back({item.Action, Utf8(item.Name)});
      if (got.size() == 1) DrainFor(std::chrono::milliseconds(300));
    }
    --depth;
  });
  Start({ctFileName});
  WriteFile(watched / "trigger", "");
  ASSERT_TRUE(DrainUntil([&] { return got.size() >= 3; })) << ::testing::PrintToString(got);
  EXPECT_TRUE(triggered);
  EXPECT_FALSE(overlapped);
  const std::vector<Delivery> want = {{faNew, "a"}, {faNew, "b"}, {faNew, "c"}};
  EXPECT_EQ(got, want);
}

TEST_F(FolderMonTest, DeactivatedWorkerEndsWithoutDelivering) {
  [[maybe_unused]] const int oldFd = StartWorker({ctFileName});
#ifndef _WIN32
  ASSERT_GE(oldFd, 0);
#endif
  mon->Deactivate();
#ifndef _WIN32
  // Woken, not left waiting for the folder's next change.
  EXPECT_TRUE(DrainUntil([&] { return FdClosed(oldFd); })) << "the old worker kept its descriptor";
#endif
  WriteFile(watched / "after.txt", "");
  DrainFor(std::chrono::milliseconds(500));
  EXPECT_TRUE(got.empty()) << ::testing::PrintToString(got);

  // A new worker beside a lingering old one: the change is delivered once.
  Start({ctFileName});
  mon->Deactivate();
  mon->Activate();
  WaitUntilWatching();
  got.clear();
  WriteFile(watched / "once.txt", "");
  ASSERT_TRUE(DrainUntil([&] { return !got.empty(); }));
  DrainFor(std::chrono::milliseconds(300));
  const std::vector<Delivery> want = {{faNew, "once.txt"}};
  EXPECT_EQ(got, want);
}

// The watch starts with Activate, not with the worker's first wait: a clip
// that lands right after the box is ticked is reported. No probe first.
TEST_F(FolderMonTest, ChangeRightAfterActivateIsReported) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Prepare("round" + std::to_string(round));
    mon->SetMonitoredChanges({ctFileName});
    mon->Activate();
    WriteFile(watched / "first.mov", "");
    EXPECT_TRUE(DrainUntil([&] { return InOrder(got, {{faNew, "first.mov"}}); })) << ::testing::PrintToString(got);
    mon.reset();
  }
}

#ifdef _WIN32
int ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

// Windows keeps a folder that a handle holds open: a card cannot be ejected,
// and a deleted folder stays until the handle is closed. So Deactivate wakes
// the worker, which ends and closes its handle at once, with no further change.
TEST_F(FolderMonTest, DeactivateEndsTheWorkerAndClosesItsFolderAtOnce) {
  const int threadsBefore = ThreadsOfThisProcess();
  Start({ctFileName});  // the worker is in its wait
  const int withWorker = ThreadsOfThisProcess();
  ASSERT_GT(withWorker, threadsBefore);
  mon->Deactivate();
  // The bound the user waits for after unticking the box.
  EXPECT_TRUE(DrainUntil([&] { return ThreadsOfThisProcess() == withWorker - 1; }, std::chrono::seconds(1)))
      << "the worker still runs";
  std::filesystem::remove_all(watched);
  EXPECT_TRUE(DrainUntil([&] { return !std::filesystem::exists(watched); }, std::chrono::seconds(1)))
      << "the deleted folder stays: its handle is still open";
  EXPECT_TRUE(got.empty()) << ::testing::PrintToString(got);
}
#endif

#ifndef _WIN32
// Switching the hot folder off and on again, or pointing it elsewhere, must
// not use up the user's inotify instances (128 by default): each deactivated
// worker lets go of its own at once, with no change in the folder.
TEST_F(FolderMonTest, DeactivatedWorkersLetGoOfTheirInotifyInstanceAtOnce) {
  const auto before = InotifyFds();
  mon->SetMonitoredChanges({ctFileName});
  mon->SetMonitorSubFolders(true);
  for (int cycle = 0; cycle < 300; ++cycle) {
    mon->Activate();
    mon->Deactivate();
    ASSERT_TRUE(DrainUntil([&] { return NewFds(before).empty(); }, std::chrono::seconds(5)))
        << "cycle " << cycle << ": " << NewFds(before).size() << " inotify instances still held";
  }
  Start({ctFileName}, true);
  WriteFile(watched / "after.mov", "");
  EXPECT_TRUE(DrainUntil([&] { return Reported("after.mov"); })) << ::testing::PrintToString(got);
}

// Activate says why a folder cannot be watched, instead of a monitor that
// silently sees nothing.
TEST_F(FolderMonTest, ActivateRaisesWhenTheFolderCannotBeWatched) {
  struct Case {
    const char* name;
    std::filesystem::path folder;
    bool exhaustInstances;  // take every inotify instance the user may have first
    const char* reason;
  };
  const std::filesystem::path unreadable = watched / "unreadable";
  std::filesystem::create_directory(unreadable);
  std::filesystem::permissions(unreadable, std::filesystem::perms::owner_all);  // root's only
  const std::vector<Case> cases = {
      {"folder the user may not read", unreadable, false, std::strerror(EACCES)},
      {"no inotify instance left for the user", watched, true, "fs.inotify.max_user_instances"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFolderMon m;
    int activated = 0;
    m.SetOnActivated([&](TFolderMon*) { ++activated; });
    m.SetFolder(U(c.folder));
    m.SetMonitoredChanges(TChangeTypes(59));
    m.SetMonitorSubFolders(true);
    std::vector<int> taken;
    std::string raised;
    {
      ScopedUnprivileged user;
      if (!user.Active()) GTEST_SKIP() << "root could not take an ordinary user's ids here";
      for (int fd; c.exhaustInstances && taken.size() < 4096 && (fd = inotify_init1(IN_CLOEXEC)) >= 0;)
        taken.push_back(fd);
      try {
        m.Activate();
      } catch (const EOSError& e) {
        raised = e.what();
      }
    }
    for (int fd : taken) close(fd);
    EXPECT_NE(raised.find(c.folder.string()), std::string::npos) << raised;
    EXPECT_NE(raised.find(c.reason), std::string::npos) << raised;
    EXPECT_FALSE(m.IsActive());
    EXPECT_EQ(activated, 0);
  }
}

// A tree moved in at once is too large to report entry by entry: it is told
// as lost changes, once, and the folders in it are watched all the same.
TEST_F(FolderMonTest, FolderMovedInPastTheBatchBoundIsToldAsLostChangesOnce) {
  const std::filesystem::path big = tmp / "big";
  for (size_t i = 0; i < platform::MaxBatchChanges + 500; ++i) WriteFile(big / ("clip" + std::to_string(i)), "");
  int lost = 0;
  mon->SetOnChangesLost([&](TFolderMon*) { ++lost; });
  Start(TChangeTypes(59), true);
  std::filesystem::rename(big, watched / "big");
  EXPECT_TRUE(DrainUntil([&] { return lost > 0; }));
  const std::string after = Rel({"big", "after.mov"});
  WriteFile(watched / "big" / "after.mov", "x");
  EXPECT_TRUE(DrainUntil([&] { return Reported(after); })) << got.size() << " reports";
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](const Delivery& d) { return d.name != after; }), 0)
      << "entries of the moved tree reported one by one";
}
#endif

// The folder goes away and comes back at the same path: told once each way,
// and watched again, the folders already in it included.
TEST_F(FolderMonTest, FolderThatGoesAndComesBackIsWatchedAgain) {
  // The rename case passes under Wine too, but the test program then does not end there.
  if (RunningUnderWine())
    GTEST_SKIP() << "Wine keeps a folder deleted under an open handle present until the handle is closed";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> away;
  };
  const std::vector<Case> cases = {
      {"removed", [](auto& d) { std::filesystem::remove_all(d); }},
      {"renamed away", [](auto& d) { std::filesystem::rename(d, d.parent_path() / "elsewhere"); }},
#ifndef _WIN32
      // Nothing tells the folder's own watch. (Windows refuses to rename a
      // folder above one held open.)
      {"a folder above it renamed",
       [](auto& d) {
         std::filesystem::rename(d.parent_path(), d.parent_path().parent_path() / "above-elsewhere");
         std::filesystem::create_directories(d.parent_path());
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(std::filesystem::path(c.name) / "watched");
    Start(TChangeTypes(59), true);
    c.away(watched);
    EXPECT_TRUE(DrainUntil([&] { return gone == 1; }));
    EXPECT_EQ(back, 0);
    std::filesystem::create_directories(watched / "sub");
    EXPECT_TRUE(DrainUntil([&] { return back == 1; }));
    EXPECT_EQ(gone, 1) << "told once per absence";
    got.clear();
    WriteFile(watched / "sub" / "after.mov", "x");
    EXPECT_TRUE(DrainUntil([&] { return Reported(Rel({"sub", "after.mov"})); })) << ::testing::PrintToString(got);
    mon.reset();
  }
}

#ifndef _WIN32
// A source disk unplugged and plugged back: the bare mount point left behind
// is not the folder; the disk mounted there again is.
TEST_F(FolderMonTest, FolderOnAnUnmountedDiskIsWatchedAgainOnceMountedBack) {
  struct Case {
    const char* name;
    const char* below;  // the watched folder below the mount point
  } cases[] = {{"the disk's root", ""}, {"a folder on the disk", "videos"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ext4Volume disk;
    if (!disk.Mounted()) GTEST_SKIP() << disk.Refusal();
    Prepare(disk.path() / c.below);
    std::filesystem::create_directories(watched / "clips");
    Start(TChangeTypes(59), true);
    ASSERT_TRUE(disk.Unplug());
    EXPECT_TRUE(DrainUntil([&] { return gone == 1; }));
    DrainFor(std::chrono::milliseconds(1500));  // more than one look for it
    EXPECT_EQ(back, 0) << "the bare mount point was taken for the folder";
    ASSERT_TRUE(disk.Plug());
    EXPECT_TRUE(DrainUntil([&] { return back == 1; }));
    EXPECT_EQ(gone, 1);
    got.clear();
    WriteFile(watched / "clips" / "new.mov", "x");
    EXPECT_TRUE(DrainUntil([&] { return Reported(Rel({"clips", "new.mov"})); })) << ::testing::PrintToString(got);
    mon.reset();
  }
}
#endif

// A handler that raises loses only its own report: the worker goes on, and
// every later report of any kind arrives.
TEST_F(FolderMonTest, HandlerThatRaisesLosesOnlyItsReport) {
  std::vector<std::string> names;
  int lost = 0;
  mon->SetOnFolderChange([&](TFolderMon*, TFolderItemInfo item) {
    if (IsProbe(item.Name)) {
      watching = true;
      return;
    }
    names.push_back(Utf8(item.Name));
    throw Exception("handler failed");
  });
  auto raising = [](int& count) {
    return [&count](TFolderMon*) {
      ++count;
      throw EOSError(11, "Resource temporarily unavailable");
    };
  };
  mon->SetOnChangesLost(raising(lost));
  mon->SetOnFolderGone(raising(gone));
  mon->SetOnFolderBack(raising(back));
  int deactivated = 0;
  mon->SetOnDeactivated([&](TFolderMon*) { ++deactivated; });
  Start(TChangeTypes(59), true);
  auto named = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };

  WriteFile(watched / "one.txt", "");
  ASSERT_TRUE(DrainUntil([&] { return named("one.txt"); }));
  WriteFile(watched / "two.txt", "");
  EXPECT_TRUE(DrainUntil([&] { return named("two.txt"); })) << "the worker ended";
  std::filesystem::rename(watched, tmp / "elsewhere");
  EXPECT_TRUE(DrainUntil([&] { return gone == 1; }));
  std::filesystem::create_directory(watched);
  EXPECT_TRUE(DrainUntil([&] { return back == 1; }));
  WriteFile(watched / "three.txt", "");
  EXPECT_TRUE(DrainUntil([&] { return named("three.txt"); })) << "the worker ended";
#ifndef _WIN32
  for (size_t i = 0; i < platform::MaxBatchChanges + 1; ++i) WriteFile(tmp / "big" / std::to_string(i), "");
  std::filesystem::rename(tmp / "big", watched / "big");
  EXPECT_TRUE(DrainUntil([&] { return lost == 1; }));
  WriteFile(watched / "four.txt", "");
  EXPECT_TRUE(DrainUntil([&] { return named("four.txt"); })) << "the worker ended";
#endif
  EXPECT_TRUE(mon->IsActive());
  mon->Deactivate();
  EXPECT_EQ(deactivated, 1);
}

double ProcessCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ticks = [](FILETIME f) { return (ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  return double(ticks(kernel) + ticks(user)) / 1e7;
#else
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
#endif
}

// While a watched folder is away the worker only looks for it now and then,
// and still ends promptly when detached.
TEST_F(FolderMonTest, VanishedFolderCostsAlmostNoProcessorTime) {
  [[maybe_unused]] const int fd = StartWorker({ctFileName});
#ifndef _WIN32
  ASSERT_GE(fd, 0);
#endif
  std::filesystem::remove_all(watched);
  DrainFor(std::chrono::milliseconds(300));  // the removals of the probes

  const double cpuBefore = ProcessCpuSeconds();
  DrainFor(std::chrono::seconds(2));
  const double used = ProcessCpuSeconds() - cpuBefore;
  // Looking costs about 0.01 s here; a worker spinning on failed waits takes
  // whatever share of a processor it gets, 0.4 s even on a loaded machine.
  EXPECT_LT(used, 0.1) << "the worker spins while the folder is away";

  mon->Deactivate();
#ifndef _WIN32
  EXPECT_TRUE(DrainUntil([&] { return FdClosed(fd); })) << "the detached worker did not end";
#endif
}

#ifndef _WIN32
// On Linux a folder's name is compared exactly: moving the source from
// "clips" to "Clips" watches "Clips", not the folder it was on.
TEST_F(FolderMonTest, AFolderNamedInOtherLetterCaseIsAnotherFolder) {
  const std::filesystem::path lower = tmp / "x" / "clips", upper = tmp / "x" / "Clips";
  std::filesystem::create_directories(lower);
  std::filesystem::create_directories(upper);
  Prepare(lower);
  Start(TChangeTypes(59));
  mon->Deactivate();
  mon->SetFolder(U(upper));
  EXPECT_EQ(Utf8(mon->Folder()), upper.string());
  watched = upper;
  Start(TChangeTypes(59));
  got.clear();
  WriteFile(lower / "old.mov", "x");
  WriteFile(upper / "new.mov", "x");
  EXPECT_TRUE(DrainUntil([&] { return Reported("new.mov"); })) << ::testing::PrintToString(got);
  EXPECT_FALSE(Reported("old.mov"));
}

// The folder lies on a share whose changes made by other machines inotify
// does not see. A write through a memory map stands in for them here: it
// changes the file's time and tells inotify nothing. Listing the folder
// finds it; a local folder is not listed, and nothing tells the change.
TEST_F(FolderMonTest, ChangesTheSystemDoesNotTellAreFoundByListingAShare) {
  struct Case {
    const char* name;
    bool share;
  } cases[] = {{"a share", true}, {"a local disk", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.name);
    const std::filesystem::path clip = watched / "clip.mxf";
    WriteFile(clip, std::string(4096, 'a'));
    const int fd = open(clip.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto* map = static_cast<char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(map, MAP_FAILED);
    mon->SetFolderKindProbe([&](const WideString&) { return platform::FileSystemKind{"cifs", c.share}; });
    Start(TChangeTypes(59));
    EXPECT_EQ(mon->PolledEvery(), c.share ? DefaultPollInterval : std::chrono::milliseconds(0));
    DrainFor(std::chrono::milliseconds(200));
    got.clear();
    map[0] = 'b';  // the page fault stamps the file's time
    msync(map, 4096, MS_SYNC);
    if (c.share)
      EXPECT_TRUE(DrainUntil([&] { return Reported("clip.mxf"); })) << ::testing::PrintToString(got);
    else
      DrainFor(DefaultPollInterval * 2);
    EXPECT_EQ(Reported("clip.mxf"), c.share) << ::testing::PrintToString(got);
    munmap(map, 4096);
    mon.reset();
    close(fd);
  }
}
#endif

#ifndef _WIN32
// A clip another machine writes on a share: inotify hears nothing of it, so
// only the listing of a folder known to be a share reports it. Taken for a
// local disk, the share tells nothing, as it did before shares were listed.
TEST_F(FolderMonTest, AClipWrittenOnTheServersSideOfAShareIsReported) {
  SambaShare share;
  if (!share.Mounted()) GTEST_SKIP() << share.Refusal();
  const platform::FileSystemKind kind = platform::FileSystemKindOf(U(share.path()));
  EXPECT_TRUE(kind.network) << share.Client() << " mounted as " << kind.name;
  struct Case {
    const char* name;
    bool takenForLocal;
  } cases[] = {{"told by the mount table", false}, {"taken for a local disk", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(share.path());
    if (c.takenForLocal)
      mon->SetFolderKindProbe([](const WideString&) { return platform::FileSystemKind{"ext4", false}; });
    Start(TChangeTypes(59));
    EXPECT_EQ(mon->PolledEvery(), c.takenForLocal ? std::chrono::milliseconds(0) : DefaultPollInterval);
    DrainFor(std::chrono::milliseconds(200));
    got.clear();
    const std::string name = std::string("clip-") + (c.takenForLocal ? "local" : "share") + ".mxf";
    WriteFile(share.ServerSide() / name, std::string(65536, 'c'));
    if (c.takenForLocal)
      DrainFor(DefaultPollInterval * 2);
    else
      EXPECT_TRUE(DrainUntil([&] { return Reported(name); })) << ::testing::PrintToString(got);
    EXPECT_EQ(Reported(name), !c.takenForLocal) << ::testing::PrintToString(got);
    mon.reset();
  }
}
#endif

// What listing a tree finds, as the watch would report it: the first listing
// learns the tree; a file new or changed is reported once more by the first
// listing that finds it as the one before.
TEST(FolderPoll, ListingsReportWhatChangedBetweenThemAndFilesThatSettled) {
  using platform::DirAction;
  const auto modified = [](const std::filesystem::path& p) {
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::hours(1));
  };
  struct Case {
    const char* name;
    std::uint32_t filter;
    std::function<void(const std::filesystem::path&)> before, change;
    std::vector<Delivery> first, second;  // the two listings after the change
  } cases[] = {
      {"file written",
       NotifyFilterFor(TChangeTypes(59)),
       Nothing,
       [](auto& d) { WriteFile(d / "a.mov", "x"); },
       {{faNew, "a.mov"}},
       {{faModified, "a.mov"}}},
      {"file grown",
       NotifyFilterFor(TChangeTypes(59)),
       [](auto& d) { WriteFile(d / "a.mov", "x"); },
       [](auto& d) { WriteFile(d / "a.mov", "xy"); },
       {{faModified, "a.mov"}},
       {{faModified, "a.mov"}}},
      {"time changed, size kept",
       NotifyFilterFor(TChangeTypes(59)),
       [](auto& d) { WriteFile(d / "a.mov", "x"); },
       [&](auto& d) { modified(d / "a.mov"); },
       {{faModified, "a.mov"}},
       {{faModified, "a.mov"}}},
      {"file removed",
       NotifyFilterFor(TChangeTypes(59)),
       [](auto& d) { WriteFile(d / "a.mov", "x"); },
       [](auto& d) { std::filesystem::remove(d / "a.mov"); },
       {{faRemoved, "a.mov"}},
       {}},
      {"renamed",
       NotifyFilterFor(TChangeTypes(59)),
       [](auto& d) { WriteFile(d / "a.mov", "x"); },
       [](auto& d) { std::filesystem::rename(d / "a.mov", d / "b.mov"); },
       {{faNew, "b.mov"}, {faRemoved, "a.mov"}},
       {{faModified, "b.mov"}}},
      {"folder with a file",
       NotifyFilterFor(TChangeTypes(59)),
       Nothing,
       [](auto& d) { WriteFile(d / "sub" / "c.mov", "x"); },
       {{faNew, "sub"}, {faNew, Rel({"sub", "c.mov"})}},
       {{faModified, Rel({"sub", "c.mov"})}}},
      {"names only",
       NotifyFilterFor({ctFileName}),
       [](auto& d) { WriteFile(d / "a.mov", "x"); },
       [](auto& d) {
         WriteFile(d / "a.mov", "xy");
         WriteFile(d / "n.mov", "x");
       },
       {{faNew, "n.mov"}},
       {}},
      {"nothing changed",
       NotifyFilterFor(TChangeTypes(59)),
       [](auto& d) { WriteFile(d / "sub" / "a.mov", "x"); },
       Nothing,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    c.before(tmp.path());
    TFolderPoll poll(U(tmp.path()), true, c.filter);
    EXPECT_TRUE(poll.Look().empty()) << "the first listing only learns the tree";
    c.change(tmp.path());
    const auto deliveries = [&] {
      std::vector<Delivery> out;
      for (const platform::DirChange& change : poll.Look()) {
        const TFolderAction action = change.action == DirAction::Added     ? faNew
                                     : change.action == DirAction::Removed ? faRemoved
                                                                           : faModified;
        out.push_back({action, Utf8(change.name)});
      }
      return out;
    };
    EXPECT_EQ(deliveries(), c.first);
    EXPECT_EQ(deliveries(), c.second);
    EXPECT_EQ(deliveries(), std::vector<Delivery>()) << "settled: told no more";
  }
}

TEST(FolderPoll, AListingIsNeverDueSoonerThanTenTimesItsCost) {
  TempDir tmp;
  for (int i = 0; i < 300; ++i) WriteFile(tmp / ("d" + std::to_string(i % 30)) / ("f" + std::to_string(i)), "x");
  TFolderPoll poll(U(tmp.path()), true, NotifyFilterFor(TChangeTypes(59)));
  const auto started = Clock::now();
  poll.Look();
  const auto cost = Clock::now() - started;
  EXPECT_EQ(poll.Interval(std::chrono::milliseconds(3000)), std::chrono::milliseconds(3000)) << "a small tree";
  // Without a floor, the interval is ten times what the listing took.
  EXPECT_GT(poll.Interval(std::chrono::milliseconds(0)), std::chrono::milliseconds(0));
  EXPECT_LE(poll.Interval(std::chrono::milliseconds(0)), cost * 10);
}

}  // namespace
