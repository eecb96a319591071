// The copy's per-file lines as the progress window reads them: robocopy.exe's
// (sizes scaled, a percentage after a carriage return) and the mirror tool's
// (plain byte counts, relative paths), and the lines that are none.
#include "funcoes/copyprogress.h"

#include <gtest/gtest.h>

// One row per output line: a test name, the raw line, and the TFileLine the parser must return, or
// nullopt when the line is not a per-file line.
struct FileLineRow {
  const char* name;
  std::string line;
  // A nullopt row asserts that ParseFileLine rejects the line, and then no fields are compared.
  std::optional<TFileLine> read;
};

class FileLines : public testing::TestWithParam<FileLineRow> {};

TEST_P(FileLines, AreReadWithTheirKindSizeAndName) {
  const FileLineRow& row = GetParam();
  const std::optional<TFileLine> read = ParseFileLine(row.line);
  // Presence is checked first, and ASSERT ends the row on a mismatch, so an absent value is never
  // dereferenced below. The raw line is streamed to name the failing input.
  ASSERT_EQ(read.has_value(), row.read.has_value()) << row.line;
  if (!read) return;
  EXPECT_EQ(read->Kind, row.read->Kind);
  EXPECT_EQ(read->Bytes, row.read->Bytes);
  EXPECT_EQ(read->Name, row.read->Name);
}

using K = TFileLine::TKind;
// Scaled sizes are binary. "12.5 m" is 12.5 × 1048576 = 13107200 bytes, which the row writes as 25
// * MiB / 2 to stay in integers. "3 g" is 3 × 1024 × MiB.
constexpr int64_t MiB = 1024 * 1024;

// The last argument names each instantiated test after its row, so every name must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, FileLines,
    testing::Values(
        FileLineRow{"robocopy_new_plain", "\t    New File  \t\t    1024\tclip.mp4",
                    TFileLine{K::Copy, 1024, "clip.mp4"}},
        FileLineRow{"robocopy_new_scaled", "\t    New File  \t\t  12.5 m\tA B.mov",
                    TFileLine{K::Copy, 25 * MiB / 2, "A B.mov"}},
        FileLineRow{"robocopy_newer_gigabytes", "\t    Newer     \t\t   3 g\tx.mxf",
                    TFileLine{K::Copy, 3 * 1024 * MiB, "x.mxf"}},
        FileLineRow{"robocopy_with_percentages", "\t    New File  \t\t  2.0 k\tb.wav\r  0%\r 50%\r100%",
                    TFileLine{K::Copy, 2048, "b.wav"}},
        FileLineRow{"robocopy_extra", "\t    *EXTRA File \t\t     512\told.txt", TFileLine{K::Extra, 512, "old.txt"}},
        FileLineRow{"tool_new_relative", "\t    New File  \t\t5242880\tDCIM/100/c.mp4",
                    TFileLine{K::Copy, 5 * MiB, "DCIM/100/c.mp4"}},
        FileLineRow{"tool_extra", "\t    *EXTRA File \t\t0\tvazio.txt", TFileLine{K::Extra, 0, "vazio.txt"}},
        FileLineRow{"directory_line", "\t  New Dir          3\t/media/src/sub/", std::nullopt},
        FileLineRow{"error_line", "ERROR : Copying File /d/a.mp4 : No space left on device", std::nullopt},
        FileLineRow{"held_line", "Held File : 10 : a.mp4", std::nullopt},
        FileLineRow{"summary_row", "    Files :         3         1         2         0         0         0",
                    std::nullopt},
        FileLineRow{"size_not_a_number", "\t    New File  \t\tmuito\tclip.mp4", std::nullopt},
        FileLineRow{"unknown_unit", "\t    New File  \t\t12 x\tclip.mp4", std::nullopt},
        FileLineRow{"empty", "", std::nullopt}),
    [](const testing::TestParamInfo<FileLineRow>& info) { return std::string(info.param.name); });

// Only copy lines ("New File", "Newer") count as files begun. The EXTRA line and the error line
// leave the totals alone, giving 2 files and 100 + 250 = 350 bytes. Current is the name from the
// latest copy line.
TEST(CopyProgress, FollowsTheFilesBegunAndLeavesExtrasOut) {
  TCopyProgress progress;
  // Before any line has been read, no file is current and the name is empty.
  EXPECT_EQ(progress.Current(), "");
  for (const char* line : {"\t    New File  \t\t100\ta.mp4", "\t    *EXTRA File \t\t7\tvelho.mp4", "ERROR : x",
                           "\t    Newer     \t\t250\tsub/b.mp4"})
    progress.Line(line);
  EXPECT_EQ(progress.Current(), "sub/b.mp4");
  EXPECT_EQ(progress.FilesBegun(), 2);
  EXPECT_EQ(progress.BytesBegun(), 350);
}

struct PaceRow {
  int64_t written, left, elapsedMs;
  std::optional<int64_t> speed, leftSeconds;
};

TEST(CopyPace, SpeedAndTimeLeft) {
  // Speed is bytes written per elapsed second, truncated: 150 bytes in 4 s gives 37. Time left is
  // rounded up: 1 byte at 25 B/s is 0.04 s, which becomes 1. The first row gives 50 MiB / 10 s = 5
  // MiB/s, and 100 MiB at that speed takes 20 s. No pace is given at 1.5 s elapsed, with nothing
  // written, or with a negative amount left.
  const PaceRow rows[] = {
      {50 * MiB, 100 * MiB, 10000, 5 * MiB, 20},                // 5 MiB/s, 100 MiB to go
      {100, 1, 4000, 25, 1},                                    // a part second left is a second
      {150, 0, 4000, 37, 0},                                    // done
      {50 * MiB, 100 * MiB, 1500, std::nullopt, std::nullopt},  // too early to tell
      {0, 150, 9000, std::nullopt, std::nullopt},               // nothing written yet
      {200, -50, 9000, std::nullopt, std::nullopt},             // the destination holds more
  };
  for (const PaceRow& row : rows) {
    const std::optional<TCopyPace> pace = CopyPace(row.written, row.left, std::chrono::milliseconds(row.elapsedMs));
    // The written and left values identify the failing row, since the rows have no names.
    ASSERT_EQ(pace.has_value(), row.speed.has_value()) << row.written << ", " << row.left << " left";
    if (!pace) continue;
    EXPECT_EQ(pace->BytesPerSecond, *row.speed);
    EXPECT_EQ(pace->Left.count(), *row.leftSeconds);
  }
}

// With no file number and no pace, only the byte counts appear. Otherwise the parts are joined by
// middle dots in Portuguese form. 3 MiB / 2 shows as "1,5 MB" with a decimal comma, and 130 s left
// rounds up to "faltam 3 min".
TEST(CopyFigures, SayFilesBytesAndPace) {
  EXPECT_EQ(CopyFigures(0, 0, 512, std::nullopt), "0 bytes de 512 bytes");
  EXPECT_EQ(CopyFigures(3, 3 * MiB / 2, 45 * MiB, TCopyPace{5 * MiB, std::chrono::seconds(130)}),
            "Arquivo 3 \u00b7 1,5 MB de 45 MB \u00b7 5,0 MB/s \u00b7 faltam 3 min");
}

TEST(HumanDuration, ReadsAsPeopleSayIt) {
  // Under a minute, seconds are shown as they are. Up to an hour, minutes are rounded up, so 61 s
  // reads "2 min". From there on it is hours plus two-digit minutes: 3599 s rounds up to "1 h 00
  // min", and 3900 s is "1 h 05 min".
  const std::pair<int64_t, const char*> rows[] = {{0, "0 s"},          {45, "45 s"},         {60, "1 min"},
                                                  {61, "2 min"},       {3599, "1 h 00 min"}, {3600, "1 h 00 min"},
                                                  {3900, "1 h 05 min"}};
  for (const auto& [seconds, said] : rows) EXPECT_EQ(HumanDuration(std::chrono::seconds(seconds)), said);
}
