// The mirror tool's guard against mass removal as the program reads it, the
// question it asks, and the holding options and days it passes on.
#include "funcoes/removalguard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "funcoes/cmdline.h"
#include "funcoes/mirrorfailures.h"
#include "isolated_settings.h"
#include "platform/text.h"

namespace {

// A well-formed guard line: 1234 of 2000 destination files would be removed.
const std::string GuardLine =
    "ERROR : Removing Extras : 1234 of 2000 files in the destination would be removed; none removed";

// Only the full guard form is accepted. Both counts must be plain digits and "; none removed" must
// end the line. A letter, an empty count, a minus sign or a missing tail gives no guard, as do
// other "Removing Extras" lines.
TEST(RemovalGuardOf, ReadsTheGuardLineOnly) {
  const struct {
    std::string line;
    std::optional<TRemovalGuard> guard;
  } cases[] = {
      {GuardLine, TRemovalGuard{1234, 2000}},
      {"ERROR : Removing Extras : 101 of 101 files in the destination would be removed; none removed",
       TRemovalGuard{101, 101}},
      {"ERROR : Removing Extras : 12x4 of 2000 files in the destination would be removed; none removed", {}},
      {"ERROR : Removing Extras : 1234 of  files in the destination would be removed; none removed", {}},
      {"ERROR : Removing Extras : -5 of 2000 files in the destination would be removed; none removed", {}},
      {"ERROR : Removing Extras : 1234 of 2000 files in the destination would be removed", {}},
      {"ERROR : Removing Extras /d/x.mp4 : Permission denied", {}},
      {"ERROR : Copying File /d/clip.mp4 : No space left on device", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(RemovalGuardOf(c.line), c.guard) << c.line;
}

// Dots go every three digits from the right and the sign is kept. The int64_t minimum, whose
// magnitude has no positive int64_t, is still written in full.
TEST(GroupedCount, GroupsThousandsWithDots) {
  const struct {
    int64_t count;
    std::u16string text;
  } cases[] = {
      {0, u"0"},         {999, u"999"},           {1000, u"1.000"},
      {1234, u"1.234"},  {100000, u"100.000"},    {1234567, u"1.234.567"},
      {-1234, u"-1.234"}, {std::numeric_limits<int64_t>::min(), u"-9.223.372.036.854.775.808"},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupedCount(c.count), c.text) << c.count;
}

// The question names both grouped counts; the waiting text names only the files to be removed.
TEST(RemovalQuestion, NamesBothCountsGrouped) {
  EXPECT_EQ(RemovalQuestion({1234, 2000}), u"Sincronizar vai remover 1.234 de 2.000 arquivos do destino. Continuar?");
  EXPECT_EQ(RemovalWaitingText({1234, 2000}), u"aguardando confirmação para remover 1.234 arquivos");
}

// Unlike the other Read, this one feeds the whole output at once.
TMirrorFailures Read(const std::string& output) {
  TMirrorFailures failures;
  failures.Feed(output);
  failures.Finish();
  return failures;
}

// The guard's line is asked about, never shown as a failure; other failures still are.
TEST(RemovalGuard, IsNoFailureOfAFile) {
  const std::string copyFailure = "ERROR : Copying File /d/clip.mp4 : No space left on device\n";
  const std::string inUse = "ERROR : File In Use /s/grava.mxf : open for writing by another program\n";
  const std::u16string head =
      u"Sincronismo incompleto: a pasta de destino não é uma cópia completa da pasta de origem.";
  const struct {
    const char* name;
    int exitCode;
    std::string output;
    bool hotFolder;
    std::u16string notice;
  } cases[] = {
      {"only the guard, by the user", 9, "2026/12/13 10:00:00 " + GuardLine + "\n", false, u""},
      {"only the guard, hot folder", 9, GuardLine + "\n", true, u""},
      {"the guard and files in use, hot folder", 9, GuardLine + "\n" + inUse, true, u""},
      {"the guard and files in use, by the user", 9, GuardLine + "\n" + inUse, false,
       head + u"\n\nEm uso por outro programa, fica para a próxima sincronização: /s/grava.mxf"},
      {"the guard and a failure", 9, GuardLine + "\n" + copyFailure, true,
       head + u"\n\nSem espaço no disco de destino: /d/clip.mp4"},
      {"the guard but fatal", 16, GuardLine + "\n", false, head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TMirrorFailures failures = Read(c.output);
    // Every case, whatever else it holds, yields the same guard.
    ASSERT_TRUE(failures.Guard());
    EXPECT_EQ(*failures.Guard(), (TRemovalGuard{1234, 2000}));
    // With exit 9 the guard alone shows nothing. Files in use still show for the user and a real
    // failure still shows, while exit 16 shows Head.
    EXPECT_EQ(MirrorFailureNotice({true, c.exitCode, 0}, failures, false, c.hotFolder), c.notice);
  }
  // A copy failure alone carries no guard.
  EXPECT_FALSE(Read(copyFailure).Guard());
}

// A day count above zero adds "/HOLD:n ", and noGuard adds "/NOGUARD " after it. Each ends with a
// space, and zero days adds no hold option.
TEST(WithHoldOptions, AddsTheToolsOptionsWhereItRuns) {
  const std::u16string line = MirrorCommandLine(u"/o", u"/d", false);
  const struct {
    int days;
    bool noGuard;
    std::u16string added;
  } cases[] = {
      {30, false, u"/HOLD:30 "},
      {1, true, u"/HOLD:1 /NOGUARD "},
      {0, false, u""},
      {0, true, u"/NOGUARD "},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // The system's robocopy.exe would refuse options it does not know.
    EXPECT_EQ(WithHoldOptions(line, c.days, c.noGuard), line);
#else
    EXPECT_EQ(WithHoldOptions(line, c.days, c.noGuard), line + c.added);
#endif
  }
}

// Nothing stored reads as 30. Stored text must be plain digits: anything else, including "-1", a
// leading space or trailing words, reads as 30. Values above 3650, even past int range, read as
// 3650.
TEST(HeldDays, ReadsTheStoredDaysOrTheDefault) {
  testsupport::IsolatedSettings store;
  EXPECT_EQ(HeldDays(), 30) << "nothing stored";
  const struct {
    std::u16string stored;
    int days;
  } cases[] = {
      {u"0", 0},       {u"7", 7},       {u"3650", 3650},  {u"3651", 3650},
      {u"99999999999999999999", 3650},  {u"-1", 30},      {u"", 30},
      {u"sete", 30},   {u"7 dias", 30}, {u" 7", 30},
  };
  for (const auto& c : cases) {
    // Stores the raw text directly, so HeldDays is tested on values SetHeldDays would never write.
    SettingValue(u"escrever", HeldDaysValueName, c.stored);
    EXPECT_EQ(HeldDays(), c.days) << platform::ToUtf8(c.stored);
  }
  for (const int days : {0, 45, 3650}) {
    SetHeldDays(days);
    EXPECT_EQ(HeldDays(), days);
  }
  // SetHeldDays clamps what it stores: -3 is stored as "0" and 100000 as "3650".
  SetHeldDays(-3);
  EXPECT_EQ(SettingValue(u"ler", HeldDaysValueName, u""), u"0");
  SetHeldDays(100000);
  EXPECT_EQ(SettingValue(u"ler", HeldDaysValueName, u""), u"3650");
}

}  // namespace
