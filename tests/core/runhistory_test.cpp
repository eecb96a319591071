// The run history below the window: reading the copy program's summary, and
// a log that stays under its limit by moving the older records aside.
#include "funcoes/runhistory.h"

#include <gtest/gtest.h>

#include "tempdir.h"

using namespace testsupport;

struct SummaryCase {
  const char* name;
  std::string output;
  bool complete;
  int64_t filesCopied, bytesCopied, filesExtras, filesFailed;
};

class Summary : public testing::TestWithParam<SummaryCase> {};

// Feeds the output one line at a time, each cut at a newline as a view into c.output, which
// outlives the loop. Only text that ends in a newline is fed, so every case ends its last row with
// one.
TEST_P(Summary, CountsComeFromTheTableRowsInOrder) {
  const SummaryCase& c = GetParam();
  TMirrorSummary summary;
  size_t start = 0;
  for (size_t end; (end = c.output.find('\n', start)) != std::string::npos; start = end + 1)
    summary.Line(std::string_view(c.output).substr(start, end - start));
  // The assert ends the case on a mismatch. An incomplete summary has no counts worth checking, so
  // the early return skips them.
  ASSERT_EQ(summary.Complete(), c.complete);
  if (!c.complete) return;
  EXPECT_EQ(summary.Files().Copied, c.filesCopied);
  EXPECT_EQ(summary.Bytes().Copied, c.bytesCopied);
  EXPECT_EQ(summary.Files().Extras, c.filesExtras);
  EXPECT_EQ(summary.Files().Failed, c.filesFailed);
}

// In MirrorTool the Files row reads Total 12, Copied 10, Skipped 1, Mismatch 0, FAILED 1, Extras
// 3. The expected counts are therefore 10 copied, 3 extras and 1 failed, taken by column position
// and not by header name. In RobocopyWithUnits, "1,000 m" is expected as 1048576: the comma is a
// decimal mark and m is 1024 × 1024. The NoTable lines each hold six numbers, yet neither makes
// the summary complete.
INSTANTIATE_TEST_SUITE_P(
    Tables, Summary,
    testing::Values(SummaryCase{"MirrorTool",
                                "   Source : /a/\n     Dest : /b/\n"
                                "               Total    Copied   Skipped  Mismatch    FAILED    Extras\n"
                                "    Dirs :         2         1         1         0         0         1\n"
                                "   Files :        12        10         1         0         1         3\n"
                                "   Bytes :  12345678901  12345678000 901 0 0 55\n",
                                true, 10, 12345678000, 3, 1},
                    // robocopy.exe writes units, and a translated one other row names.
                    SummaryCase{"RobocopyWithUnits",
                                "               Total    Copiado  Ignorado Incompatibilidade     FALHA    Extras\n"
                                "Diretórios:         1         0         1         0         0         0\n"
                                "  Arquivos:         4         3         1         0         0         0\n"
                                "     Bytes:   1.500 m   1,000 m     512 k         0         0         0\n"
                                "     Times:   0:00:01   0:00:01                       0:00:00   0:00:00\n",
                                true, 3, 1048576, 0, 0},
                    // A path with a drive letter, or a failure line, is no row.
                    SummaryCase{"NoTable",
                                "ERROR : Copying File C:\\a b 1 2 3 4 5 6 : reason\n   Source : C:\\1 2 3 4 5 6\\\n",
                                false, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

// Records as the runner writes them, read back newest first with their
// result in words; a damaged line is passed over.
TEST(RunLogReading, RecordsNewestFirstWithTheirResultInWords) {
  // Builds one formatted record. Odd minutes are marked as Hot Folder runs. Every record gets the
  // same table, which gives 3 files copied, 3072 bytes and 2 extras. FailureLines adds 7 whenever
  // there are failures, so one kept failure reads back as 8 (checked below). This shows that the
  // count of lines is stored apart from the lines kept.
  auto record = [](int minute, int exitCode, bool stopped, std::vector<WideString> failures) {
    TRunRecord r;
    r.Start = std::chrono::system_clock::time_point(std::chrono::minutes(minute));
    r.HotFolder = minute % 2 == 1;
    r.Source = u"/origem";
    r.Destination = u"/destino";
    r.End.known = true;
    r.End.exitCode = exitCode;
    r.Stopped = stopped;
    TMirrorSummary summary;
    for (const char* line : {"Dirs : 1 0 1 0 0 0", "Files : 4 3 1 0 0 2", "Bytes : 4096 3072 1024 0 0 10"})
      summary.Line(line);
    r.Summary = summary;
    r.FailureLines = int64_t(failures.size()) + (failures.empty() ? 0 : 7);
    r.Failures = failures;
    return FormatRunRecord(r);
  };
  // Records are written oldest first (minutes 0, 1, 2) with an unparseable line between them.
  // Parsing skips that line and reverses the order. runs[0] is minute 2 (stopped, read as
  // interrompido). runs[1] is minute 1 (exit 9, Hot Folder). runs[2] is minute 0 (exit 1, read as
  // concluído).
  const std::string log = record(0, 1, false, {}) + "garbage line\n" +
                          record(1, 9, false, {u"ERROR : Copying File /destino/a.mov : No space left on device"}) +
                          record(2, 1, true, {});
  const std::vector<TRunEntry> runs = ParseRunLog(log);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(RunResult(runs[0]), "interrompido");
  EXPECT_EQ(RunResult(runs[1]), "concluído com falhas");
  EXPECT_EQ(RunResult(runs[2]), "concluído");
  EXPECT_EQ(runs[1].Trigger, "Hot Folder");
  EXPECT_EQ(runs[2].Trigger, "Sincronizar");
  EXPECT_EQ(runs[2].Source, "/origem");
  EXPECT_EQ(runs[2].Destination, "/destino");
  EXPECT_EQ(runs[2].FilesCopied, 3);
  EXPECT_EQ(runs[2].BytesCopied, 3072);
  EXPECT_EQ(runs[2].Extras, 2);
  ASSERT_EQ(runs[1].Failures.size(), 1u);
  EXPECT_EQ(runs[1].FailureLines, 8);
  // Start is expected as a date and time of 19 characters, the form that opens each record.
  EXPECT_EQ(runs[0].Start.size(), 19u);
}

// A refused run is a record of its folders and why it did not start, read
// back with that reason as its result; the runs around it read as before.
TEST(RunLogReading, ARefusedRunReadsWithItsReason) {
  // The refused record never sets End, and its text is checked to carry the reason line and no
  // exit-code line.
  TRunRecord refused;
  refused.Source = u"/origem";
  refused.Destination = u"/media/disco";
  refused.Refusal = "disco não conectado";
  // Copying the refused record and clearing Refusal keeps the same folders, so the only difference
  // between the records is whether the run started.
  TRunRecord ran = refused;
  ran.Refusal.clear();
  ran.End.known = true;
  ran.End.exitCode = 1;
  const std::string text = FormatRunRecord(refused);
  EXPECT_NE(text.find("  Não iniciado: disco não conectado\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Código de saída"), std::string::npos) << text;
  // The refused record sits between two ordinary ones, which checks that its shorter text does not
  // merge into its neighbours. Without counts, its FilesCopied stays empty.
  const std::vector<TRunEntry> runs = ParseRunLog(FormatRunRecord(ran) + text + FormatRunRecord(ran));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(RunResult(runs[0]), "concluído");
  EXPECT_EQ(RunResult(runs[1]), "disco não conectado");
  EXPECT_EQ(runs[1].Destination, "/media/disco");
  EXPECT_FALSE(runs[1].FilesCopied.has_value());
  EXPECT_EQ(RunResult(runs[2]), "concluído");
}

// Below 1024 the size is in bytes, with the singular only for 1. Larger sizes use a comma as the
// decimal mark. The rows show one decimal for 1,0 to 5,0 and none for 10 KB. 5 MB plus one byte
// still reads 5,0 MB.
TEST(HumanSize, ReadsAsPeopleWriteIt) {
  const std::pair<int64_t, const char*> rows[] = {
      {0, "0 bytes"},          {1, "1 byte"},         {1023, "1023 bytes"},
      {1024, "1,0 KB"},        {1536, "1,5 KB"},      {10 * 1024, "10 KB"},
      {5 * 1024 * 1024 + 1, "5,0 MB"}, {int64_t(1) << 40, "1,0 TB"}, {(int64_t(3) << 30) / 2, "1,5 GB"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(HumanSize(bytes), text) << bytes;
}

// The limit is 100 bytes and each record is 40. Two records make 80. A third would make 120, so
// the 80 bytes move to .1 and the log restarts with 40.
TEST(RunLog, AppendsAndRotatesBeforePassingTheLimit) {
  TempDir tmp;
  // None of these folders exist yet.
  const std::filesystem::path log = tmp / "state" / "Corvalen" / "TARNVEL.log";
  const std::string record(40, 'r');
  // Made with its folder, then appended to.
  ASSERT_TRUE(AppendRunRecord(log, record, 100));
  ASSERT_TRUE(AppendRunRecord(log, record, 100));
  EXPECT_EQ(ReadFile(log), record + record);
  // The third would pass 100 bytes: the two go to .1 and the log starts again.
  ASSERT_TRUE(AppendRunRecord(log, record, 100));
  EXPECT_EQ(ReadFile(log), record);
  EXPECT_EQ(ReadFile(tmp / "state" / "Corvalen" / "TARNVEL.log.1"), record + record);
  // And again: the older .1 is replaced.
  ASSERT_TRUE(AppendRunRecord(log, record + "x", 100));
  ASSERT_TRUE(AppendRunRecord(log, record, 100));
  EXPECT_EQ(ReadFile(log), record);
  EXPECT_EQ(ReadFile(tmp / "state" / "Corvalen" / "TARNVEL.log.1"), record + record + "x");
}

// A plain file named "state" blocks the folder that must be made.
TEST(RunLog, AFolderThatCannotBeMadeIsAFailureNotAnException) {
  TempDir tmp;
  WriteFile(tmp / "state", "a file where the folder should be");
  // Called without a limit, so the default applies.
  EXPECT_FALSE(AppendRunRecord(tmp / "state" / "Corvalen" / "TARNVEL.log", "record"));
  // The blocking file is left unchanged.
  EXPECT_EQ(ReadFile(tmp / "state"), "a file where the folder should be");
}
