// The held runs of a destination: listed, put back and deleted, on a real
// held tree in a temporary folder.
#include "funcoes/heldfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/text.h"
#include "tempdir.h"

namespace {

using testsupport::TempDir;
using testsupport::U;
using testsupport::WriteFile;
namespace fs = std::filesystem;
using namespace std::chrono;

// Run stamps take the form year-month-dayThour.minute.secondZ, with dots in place of colons. Older
// sorts before Newer, and Today is the date that beside names carry.
const std::u16string Older = u"2026-11-02T08.15.00Z";
const std::u16string Newer = u"2026-12-13T22.04.59Z";
const std::u16string Today = u"2026-12-14";

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Temp is declared before Destination so it exists when Destination's initializer uses it. Each
// test gets a fresh tree with the destination already made, and Run gives one run's folder under
// .tarnvel/held.
class HeldFilesTest : public ::testing::Test {
 protected:
  TempDir Temp;
  fs::path Destination = Temp / "destino";
  fs::path Run(const std::u16string& stamp) { return Destination / ".tarnvel" / "held" / fs::path(stamp); }
  void SetUp() override { fs::create_directories(Destination); }
};

// Only the exact stamp form with a real calendar date is read. A leap day passes only in a leap
// year, and second 60 is accepted while month 13 and hour 24 are not. Colons, a missing Z or a
// character after it, a letter in a digit place, ".." and the empty string all fail.
TEST(HeldStampTime, ReadsOnlyRunStamps) {
  const struct {
    std::u16string stamp;
    bool valid;
  } cases[] = {
      {u"2026-12-13T22.04.59Z", true},  {u"2024-02-29T00.00.00Z", true},   {u"2026-12-13T22.04.60Z", true},
      {u"2025-02-29T00.00.00Z", false}, {u"2026-13-01T00.00.00Z", false},  {u"2026-12-13T24.00.00Z", false},
      {u"2026-12-13T22:04:59Z", false}, {u"2026-12-13T22.04.59", false},   {u"2026-12-13T22.04.59Zx", false},
      {u"2026-12-1aT22.04.59Z", false}, {u"..", false},                    {u"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HeldStampTime(c.stamp).has_value(), c.valid) << platform::ToUtf8(c.stamp);
  EXPECT_EQ(*HeldStampTime(u"2026-12-13T22.04.59Z"), sys_days(2026y / 12 / 13) + 22h + 4min + 59s);
}

// Runs come newest first. Files counts every entry below the run, nested folders included, and
// Bytes adds their sizes: 2500 plus 5 gives 2505.
TEST_F(HeldFilesTest, ListsRunsNewestFirstWithTheirFilesAndBytes) {
  WriteFile(Run(Older) / "a.mp4", std::string(1000, 'a'));
  WriteFile(Run(Newer) / "cenas" / "dia 1" / "b.mov", std::string(2500, 'b'));
  WriteFile(Run(Newer) / "c.txt", "12345");
#ifndef _WIN32
  fs::create_symlink("/etc", Run(Newer) / "link");  // a held link: a file of no bytes, never entered
  // The two files plus the link, which adds no bytes.
  constexpr int64_t NewerFiles = 3;
#else
  constexpr int64_t NewerFiles = 2;
#endif
  // A folder whose name is no stamp is not listed.
  WriteFile(Destination / ".tarnvel" / "held" / "notas" / "x.txt", "not a run");
  // A regular file with a valid stamp name is no run either, since a run must be a folder.
  WriteFile(Destination / ".tarnvel" / "held" / "2026-12-14T00.00.00Z", "a file, not a run");

  const std::vector<THeldRun> runs = ListHeldRuns(U(Destination));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Stamp, Newer);
  EXPECT_EQ(runs[0].Files, NewerFiles);
  EXPECT_EQ(runs[0].Bytes, 2505);
  EXPECT_EQ(runs[0].Time, *HeldStampTime(Newer));
  EXPECT_EQ(runs[1].Stamp, Older);
  EXPECT_EQ(runs[1].Files, 1);
  EXPECT_EQ(runs[1].Bytes, 1000);
}

TEST_F(HeldFilesTest, NoRunsWithoutAHeldFolder) {
  EXPECT_TRUE(ListHeldRuns(U(Destination)).empty());
  EXPECT_TRUE(ListHeldRuns(U(Temp / "nao existe")).empty());
}

// The suffix goes before the last extension only, so copia.tar.gz keeps .gz last. A name with no
// dot, or only a leading one, gets it at the end, and an attempt above 1 adds its number inside
// the parentheses.
TEST(RestoredBesideName, KeepsTheExtensionLast) {
  const struct {
    std::u16string name;
    int attempt;
    std::u16string beside;
  } cases[] = {
      {u"clip.mp4", 1, u"clip (restaurado 2026-12-14).mp4"},
      {u"clip.mp4", 2, u"clip (restaurado 2026-12-14 2).mp4"},
      {u"LEIAME", 1, u"LEIAME (restaurado 2026-12-14)"},
      {u".oculto", 1, u".oculto (restaurado 2026-12-14)"},
      {u"copia.tar.gz", 1, u"copia.tar (restaurado 2026-12-14).gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(RestoredBesideName(c.name, Today, c.attempt), c.beside) << platform::ToUtf8(c.name);
}

// Each file of one run against what its place holds now.
TEST_F(HeldFilesTest, RestoresEachFileToItsPlaceOrBesideIt) {
  using O = TRestoredFile::TOutcome;
  // The cases are a free place, folders still to be made, a taken name, a taken name whose first
  // beside name is taken too, and a path whose parent is a regular file, which must fail.
  const struct {
    std::string path;             // held, relative to the destination
    std::vector<std::string> taken;  // names already in the destination
    O outcome;
    std::string restoredAs;
  } cases[] = {
      {"livre.mp4", {}, O::Restored, "livre.mp4"},
      {"pasta/nova/fundo.mov", {}, O::Restored, "pasta/nova/fundo.mov"},
      {"ocupado.mp4", {"ocupado.mp4"}, O::Beside, "ocupado (restaurado 2026-12-14).mp4"},
      {"duas.mp4", {"duas.mp4", "duas (restaurado 2026-12-14).mp4"}, O::Beside, "duas (restaurado 2026-12-14 2).mp4"},
      {"arquivo/dentro.mp4", {"arquivo"}, O::Failed, ""},
  };
  // All files go into one run and are put back by one call, so one file's failure must not stop
  // the others.
  for (const auto& c : cases) {
    WriteFile(Run(Older) / c.path, "held " + c.path);
    for (const std::string& name : c.taken) WriteFile(Destination / name, "now " + name);
  }

  const std::vector<TRestoredFile> report = RestoreHeldRun(U(Destination), Older, Today);

  // There is one report entry for each held file, found by its path in generic form with forward
  // slashes.
  ASSERT_EQ(report.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto it = std::find_if(report.begin(), report.end(),
                                 [&](const TRestoredFile& f) { return f.Path == fs::path(c.path).generic_u16string(); });
    ASSERT_NE(it, report.end()) << c.path;
    EXPECT_EQ(it->Outcome, c.outcome) << c.path;
    EXPECT_EQ(it->RestoredAs, fs::path(c.restoredAs).generic_u16string()) << c.path;
    // A failed file keeps a reason and stays in the run unchanged; a restored one leaves the run,
    // and its content is found at RestoredAs.
    if (c.outcome == O::Failed) {
      EXPECT_FALSE(it->Why.empty()) << c.path;
      EXPECT_EQ(Read(Run(Older) / c.path), "held " + c.path) << "a file that could not go back stays held";
    } else {
      EXPECT_EQ(Read(Destination / c.restoredAs), "held " + c.path) << c.path;
      EXPECT_FALSE(fs::exists(Run(Older) / c.path)) << c.path;
    }
    for (const std::string& name : c.taken)
      if (fs::is_regular_file(Destination / name)) EXPECT_EQ(Read(Destination / name), "now " + name) << name;
  }
  // The folders the restored files left are gone; the one still holding a file stays.
  EXPECT_FALSE(fs::exists(Run(Older) / "pasta"));
  EXPECT_TRUE(fs::exists(Run(Older) / "arquivo" / "dentro.mp4"));
}

// Restoring every file removes the run folder together with its emptied subfolders a and b, so
// afterwards only the other run is listed.
TEST_F(HeldFilesTest, ARunPutBackWhollyLeavesNoFolder) {
  WriteFile(Run(Older) / "a" / "b" / "c.mp4", "c");
  WriteFile(Run(Newer) / "d.mp4", "d");
  const std::vector<TRestoredFile> report = RestoreHeldRun(U(Destination), Older, Today);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].Outcome, TRestoredFile::TOutcome::Restored);
  EXPECT_FALSE(fs::exists(Run(Older)));
  EXPECT_TRUE(fs::exists(Run(Newer) / "d.mp4")) << "another run is untouched";
  ASSERT_EQ(ListHeldRuns(U(Destination)).size(), 1u);
}

#ifndef _WIN32
// The time is set three days back so that a fresh time would show. The bits are narrowed to owner
// and group read so copied bits differ from defaults.
TEST_F(HeldFilesTest, RestoreKeepsTheFilesTimesAndBits) {
  WriteFile(Run(Older) / "clip.mp4", "x");
  const auto time = fs::file_time_type::clock::now() - 72h;
  fs::last_write_time(Run(Older) / "clip.mp4", time);
  fs::permissions(Run(Older) / "clip.mp4", fs::perms::owner_read | fs::perms::group_read);
  RestoreHeldRun(U(Destination), Older, Today);
  EXPECT_EQ(fs::last_write_time(Destination / "clip.mp4"), time);
  EXPECT_EQ(fs::status(Destination / "clip.mp4").permissions(), fs::perms::owner_read | fs::perms::group_read);
}
#endif

#ifndef _WIN32
// The run's own folder is a link to a folder outside the destination. Listing, restoring and
// deleting all refuse it, and the outside file neither changes nor is copied in.
TEST_F(HeldFilesTest, ALinkNamedLikeARunIsNoRun) {
  WriteFile(Temp / "fora" / "importante.mp4", "keep");
  fs::create_directories(Run(Older).parent_path());
  fs::create_directory_symlink(Temp / "fora", Run(Older));
  EXPECT_TRUE(ListHeldRuns(U(Destination)).empty());
  EXPECT_TRUE(RestoreHeldRun(U(Destination), Older, Today).empty());
  EXPECT_FALSE(DeleteHeldRun(U(Destination), Older));
  EXPECT_EQ(Read(Temp / "fora" / "importante.mp4"), "keep");
  EXPECT_FALSE(fs::exists(Destination / "importante.mp4"));
}
#endif

TEST_F(HeldFilesTest, DeletesOnlyTheRunNamed) {
  WriteFile(Run(Older) / "a" / "x.mp4", "x");
  WriteFile(Run(Newer) / "y.mp4", "y");
  WriteFile(Temp / "fora" / "importante.mp4", "keep");
#ifndef _WIN32
  // This link points outside the held tree, so deleting the run must remove the link and not what
  // it points to.
  fs::create_directory_symlink(Temp / "fora", Run(Older) / "a" / "atalho");
#endif

  // Parent references, a path inside a run and a well-formed stamp with no run are all refused,
  // and none of them removes anything.
  for (const std::u16string bad : {u"..", u"../..", u"2026-11-02T08.15.00Z/a", u"2026-01-01T00.00.00Z"})
    EXPECT_FALSE(DeleteHeldRun(U(Destination), bad)) << platform::ToUtf8(bad);
  EXPECT_TRUE(fs::exists(Run(Older) / "a" / "x.mp4"));

  EXPECT_TRUE(DeleteHeldRun(U(Destination), Older));
  EXPECT_FALSE(fs::exists(Run(Older)));
  EXPECT_TRUE(fs::exists(Run(Newer) / "y.mp4"));
  EXPECT_EQ(Read(Temp / "fora" / "importante.mp4"), "keep") << "a link in a run is not followed";
}

}  // namespace

namespace {

// The summary counts restored, beside and failed files. After a blank line come failed files, then
// those put beside, then restored ones in report order. The second argument caps the listed lines,
// and the rest are counted as "e mais N", so a cap of 1 shows only the failure and "e mais 3".
TEST(RestoreReportText, SaysWhatWentWhereTroubleFirst) {
  using O = TRestoredFile::TOutcome;
  const std::vector<TRestoredFile> report = {
      {u"a.mp4", u"a.mp4", O::Restored, {}},
      {u"b.mp4", u"b (restaurado 2026-12-14).mp4", O::Beside, {}},
      {u"c/d.mp4", {}, O::Failed, u"Not a directory"},
      {u"e.mp4", u"e.mp4", O::Restored, {}},
  };
  EXPECT_EQ(RestoreReportText(report, 10),
            u"Restaurados no lugar: 2; ao lado de um arquivo que já existia: 1; continuam guardados: 1.\n\n"
            u"c/d.mp4: Not a directory (continua guardado)\n"
            u"b.mp4 → b (restaurado 2026-12-14).mp4\n"
            u"a.mp4 → a.mp4\n"
            u"e.mp4 → e.mp4");
  EXPECT_EQ(RestoreReportText(report, 1),
            u"Restaurados no lugar: 2; ao lado de um arquivo que já existia: 1; continuam guardados: 1.\n\n"
            u"c/d.mp4: Not a directory (continua guardado)\n"
            u"e mais 3");
}

}  // namespace
