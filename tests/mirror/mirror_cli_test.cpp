// The command line: what is accepted, and what is refused with exit code 16
// before anything is touched.
#include <gtest/gtest.h>

#include "mirror/options.h"
#include "mirror_support.h"
#include "tempdir.h"

namespace {

using mirror::Options;
using mirror::ParseOptions;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// The program's line, built and split by the core, reaches the tool as the
// folders and options it means, whatever the folders' names hold.
TEST(MirrorCommandLine, TheProgramsLineReachesTheToolIntact) {
  // The order matters: the options are compared as whole vectors, so ProgramArgs must yield these
  // folders in exactly this order.
  const std::vector<std::string> excludedFolders = {"$Recycle.bin", "Boot", "Recycler", "System Volume Information"};
  // Each folder name adds something the line must quote and split back: a space, an embedded
  // double quote, then backslashes, one of them at the very end.
  for (const std::string folder : {"/media/clips", "/media/my clips", "/media/say \"hi\"", "/media/a\\b \\"}) {
    for (const bool preserve : {false, true}) {
      SCOPED_TRACE(folder + (preserve ? " keeping extras" : ""));
      // The core's own line is built here only so that PurgesExtras can read it back below; the
      // options themselves come from ProgramArgs.
      const WideString line = MirrorCommandLine(platform::FromUtf8(folder), u"/backup/out", preserve);
      const Options o = ParseOptions(mirrortest::ProgramArgs(folder, "/backup/out", preserve));
      // Source and destination come back with a single trailing '/', whatever the folder name ends
      // with.
      EXPECT_EQ(o.source, folder + "/");
      EXPECT_EQ(o.destination, "/backup/out/");
      EXPECT_TRUE(o.subfolders);
      EXPECT_EQ(o.keepExtras, preserve);
      // Purging follows keepExtras inversely: preserve true means extras in the destination stay,
      // preserve false means they are purged.
      EXPECT_EQ(o.Purging(), !preserve);
      // The core's reading of its own line agrees with the tool's.
      EXPECT_EQ(PurgesExtras(line), o.Purging());
      EXPECT_TRUE(o.fatTimes);
      EXPECT_TRUE(o.restartable);
      EXPECT_TRUE(o.skipHidden);
      EXPECT_EQ(o.retries, 0);
      EXPECT_EQ(o.excludedFolders, excludedFolders);
      EXPECT_EQ(o.excludedFiles, std::vector<std::string>{"*.exe"});
    }
  }
}

// Each row is an argument list and the flags and lists it must yield; the first two rows are the
// program's own line with and without preserve.
TEST(MirrorCommandLine, ProgramLinesParse) {
  struct Case {
    std::vector<std::string> args;
    bool purging, fatTimes, restartable, skipHidden;
    std::vector<std::string> folders, files;
  };
  // In the third row, /xd collects "a" and "b" until /fft starts a new option, and /xf takes
  // "*.x". With no /z or /xa:h, restartable and skipHidden stay false. In the fourth row, /E with
  // /PURGE purges like /MIR, and /XD and /XF with nothing after them give empty lists.
  const Case cases[] = {
      // clang-format off
      {mirrortest::ProgramArgs("/s", "/d", false), true,  true, true, true,
       {"$Recycle.bin", "Boot", "Recycler", "System Volume Information"}, {"*.exe"}},
      {mirrortest::ProgramArgs("/s", "/d", true),  false, true, true, true,
       {"$Recycle.bin", "Boot", "Recycler", "System Volume Information"}, {"*.exe"}},
      // clang-format on
      // Options are case-insensitive; a list runs until the next option.
      {{"s", "d", "/mir", "/xd", "a", "b", "/fft", "/xf", "*.x", "/r:3", "/w:1"},
       true,
       true,
       false,
       false,
       {"a", "b"},
       {"*.x"}},
      {{"s", "d", "/E", "/PURGE", "/xa:h", "/z", "/XD", "/XF"}, true, false, true, true, {}, {}},
      {{"s", "d"}, false, false, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Options o = ParseOptions(c.args);
    EXPECT_EQ(o.Purging(), c.purging);
    EXPECT_EQ(o.fatTimes, c.fatTimes);
    EXPECT_EQ(o.restartable, c.restartable);
    EXPECT_EQ(o.skipHidden, c.skipHidden);
    EXPECT_EQ(o.excludedFolders, c.folders);
    EXPECT_EQ(o.excludedFiles, c.files);
  }
}

// Holding() is true only when /HOLD gives a day count above 0; /HOLD:0 leaves holdDays 0 and
// behaves like no /HOLD. The guard is on unless /NOGUARD appears, in either case.
TEST(MirrorCommandLine, HoldingDaysAndTheGuard) {
  struct Case {
    std::vector<std::string> args;
    bool holding;
    int days;
    bool guard;
  };
  const Case cases[] = {
      {{"s", "d", "/MIR"}, false, 0, true},
      {{"s", "d", "/MIR", "/HOLD:30"}, true, 30, true},
      {{"s", "d", "/MIR", "/hold:1", "/noguard"}, true, 1, false},
      {{"s", "d", "/MIR", "/HOLD:0", "/NOGUARD"}, false, 0, false},  // 0 days: deleted, as without it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Options o = ParseOptions(c.args);
    EXPECT_EQ(o.Holding(), c.holding);
    EXPECT_EQ(o.holdDays, c.days);
    EXPECT_EQ(o.guard, c.guard);
  }
}

// '*' takes any run, even an empty one, and '?' takes one character. "a?c" matches the four bytes
// "a\xC3\xA9c", so '?' spans a whole UTF-8 letter, not one byte.
TEST(MirrorCommandLine, WildcardsIgnoreAsciiCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.exe", "setup.EXE", true},
      {"*.exe", "setup.exe.txt", false},
      {"*.exe", ".exe", true},
      {"*.exe", "exe", false},
      {"Boot", "BOOT", true},
      {"Boot", "Boots", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},
      {"\xC3\xA9", "\xC3\x89", false},  // only ASCII letters fold
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "ab_a", false},
      {"*", "", true},
      {"$Recycle.bin", "$RECYCLE.BIN", true},
      {"ab*b", "ab", false},  // the end after the last '*' overlaps what came before
      {"ab*b", "abb", true},
      {"*clip.mov", "clip.mov", true},
      {"*.m?v", "take.mov", true},  // a '?' after the last '*'
      {"*.m?v", "take.m\xC3\xA9v", true},
      {"x*.mov", "y.mov", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mirror::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// Every malformed or unusable line must exit 16 and leave the tree untouched. A missing
// destination must not even be created.
TEST(MirrorCommandLine, BadLinesExitWith16AndTouchNothing) {
  TempDir dir, logs;
  const fs::path source = dir / "src", destination = dir / "dst", file = dir / "file.txt";
  WriteFile(source / "a.txt", "a");
  WriteFile(file, "not a folder");
  const std::string s = source.string() + "/", d = destination.string() + "/";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  // Parameters are numbered from 1 and the source and destination count. "/FOO" after s, d and
  // /MIR is #4, and "/XA:S" with no /MIR before it is #3.
  const Case cases[] = {
      {"no arguments", {}, "No Source Directory"},
      {"source only", {s}, "No Destination Directory"},
      {"unknown option", {s, d, "/MIR", "/FOO"}, "Invalid Parameter #4 : \"/FOO\""},
      {"unknown option after valid ones", {s, d, "/MIR", "/XF", "*.exe", "/MOVE"}, "Invalid Parameter #6"},
      {"word outside a list", {s, d, "/MIR", "stray"}, "Invalid Parameter #4 : \"stray\""},
      {"retry count not a number", {s, d, "/MIR", "/R:x"}, "Invalid Parameter #4"},
      {"holding days not a number", {s, d, "/MIR", "/HOLD:x"}, "Invalid Parameter #4"},
      {"holding without its days", {s, d, "/MIR", "/HOLD"}, "Invalid Parameter #4"},
      {"option with a value it does not take", {s, d, "/XA:S"}, "Invalid Parameter #3"},
      {"missing source", {(dir / "nowhere").string() + "/", d, "/MIR"}, "Accessing Source Directory"},
      {"source is a file", {file.string(), d, "/MIR"}, "Accessing Source Directory"},
      {"destination below a file", {s, (file / "sub").string() + "/", "/MIR"}, "Accessing Destination"},
  };
  // The picture is taken once over the whole scratch tree. Logs go to a separate TempDir so that
  // writing them never changes it.
  const auto before = mirrortest::Picture(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mirrortest::Outcome o = mirrortest::RunMirror(c.args, logs / "run");
    EXPECT_EQ(o.exitCode, 16);
    // The message is matched as a substring, so the error text may carry more around it.
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(mirrortest::Picture(dir.path()), before);
  }
}

}  // namespace
