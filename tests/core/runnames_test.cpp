// What a run removed or held, from the tool's lines (literal, as the tool
// writes them) and robocopy.exe's, kept in the history's record and read back;
// past the names kept, only counted.
#include "funcoes/runnames.h"

#include <gtest/gtest.h>

#include "funcoes/runhistory.h"

namespace {

TRunNames Read(const std::vector<std::string>& lines) {
  TRunNames names;
  for (const std::string& line : lines) names.Line(line);
  return names;
}

}  // namespace

TEST(RunNames, RemovedAndHeldFilesAndHeldRunsRemoved) {
  const TRunNames names = Read({
      "\t    *EXTRA File \t\t          1024\tvelho/a.mp4",
      "\t    *EXTRA File \t\t   1.5 k\tb.wav",  // robocopy.exe's scaled size
      "\t    New File  \t\t          99\tnovo.mp4",
      "Held File : 300 : DCIM/100/c.mov",
      "Held File : 20 : d e.txt",
      "Held File : x : nao.conta",  // no size: not a line of the tool's
      "Held : 3 files, 330 bytes : .tarnvel/held/2026-12-13T23.40.05Z",
      "Held Run Removed : 2026-11-01T10.00.00Z : 4 files, 4096 bytes : older than 30 days",
      "ERROR : Copying File /d/x.mp4 : No space left on device",
  });
  EXPECT_EQ(names.Removed.Names, (std::vector<std::string>{"velho/a.mp4", "b.wav"}));
  EXPECT_EQ(names.Removed.Count, 2);
  EXPECT_EQ(names.Removed.Bytes, 1024 + 1536);
  EXPECT_EQ(names.Held.Names, (std::vector<std::string>{"DCIM/100/c.mov", "d e.txt"}));
  // The tool's totals count what it did not name too.
  EXPECT_EQ(names.Held.Count, 3);
  EXPECT_EQ(names.Held.Bytes, 330);
  EXPECT_EQ(names.HeldFolder, ".tarnvel/held/2026-12-13T23.40.05Z");
  EXPECT_EQ(names.HeldRunsRemoved,
            (std::vector<std::string>{"2026-11-01T10.00.00Z : 4 files, 4096 bytes : older than 30 days"}));
}

TEST(RunNames, PastTheNamesKeptOnlyCounted) {
  TRunNames names;
  for (size_t i = 0; i < TRunNames::NamesKept + 5; ++i) names.Line("\t    *EXTRA File \t\t1\tf" + std::to_string(i));
  EXPECT_EQ(names.Removed.Names.size(), TRunNames::NamesKept);
  EXPECT_EQ(names.Removed.Count, int64_t(TRunNames::NamesKept + 5));
  EXPECT_EQ(names.Removed.Bytes, int64_t(TRunNames::NamesKept + 5));
}

// The record keeps the names under their counts; read back, the names go to
// their lists and the failure lines stay apart. A record of an older program,
// without these lines, reads as before.
TEST(RunNames, KeptInTheHistoryAndReadBack) {
  TRunRecord record;
  record.Source = u"/origem";
  record.Destination = u"/destino";
  record.End.known = true;
  record.End.exitCode = 11;
  record.FailureLines = 1;
  record.Failures = {u"ERROR : Deleting Extra File /destino/z : Permission denied"};
  record.Names = Read({"\t    *EXTRA File \t\t10\ta.mp4", "\t    *EXTRA File \t\t20\tb.mp4", "Held File : 7 : c.mov",
                       "Held : 1 files, 7 bytes : .tarnvel/held/S",
                       "Held Run Removed : R : 2 files, 9 bytes : less than 10% free"});
  record.Names.Removed.Count = 1002;  // more than were named
  const std::string old =
      "2026-01-02 03:04:05  Sincronizar\n  Origem: /o\n  Destino: /d\n  Código de saída: 9\n"
      "  Linhas de falha: 1\n    ERROR : Copying File /d/a : x\n\n";
  const std::vector<TRunEntry> runs = ParseRunLog(old + FormatRunRecord(record));
  ASSERT_EQ(runs.size(), 2u);
  const TRunEntry& run = runs[0];
  EXPECT_EQ(run.Failures, (std::vector<std::string>{"ERROR : Deleting Extra File /destino/z : Permission denied"}));
  EXPECT_EQ(run.Removed.Names, (std::vector<std::string>{"a.mp4", "b.mp4"}));
  EXPECT_EQ(run.Removed.Count, 1002);
  EXPECT_EQ(run.Removed.Bytes, 30);
  EXPECT_EQ(run.Held.Names, (std::vector<std::string>{"c.mov"}));
  EXPECT_EQ(run.Held.Count, 1);
  EXPECT_EQ(run.HeldFolder, ".tarnvel/held/S");
  EXPECT_EQ(run.HeldRunsRemoved, (std::vector<std::string>{"R : 2 files, 9 bytes : less than 10% free"}));
  EXPECT_EQ(runs[1].Failures, (std::vector<std::string>{"ERROR : Copying File /d/a : x"}));
  EXPECT_EQ(runs[1].Removed.Count, 0);
  EXPECT_TRUE(runs[1].Held.Names.empty());
}
