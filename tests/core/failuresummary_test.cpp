// The copy programs' failure lines in Portuguese: one row per common cause,
// in both forms (robocopy.exe's and the mirror tool's), and lines of other
// causes kept as they are.
#include "funcoes/failuresummary.h"

#include <gtest/gtest.h>

#include "platform/text.h"

// One row per failure line: the raw line, the destination's space facts, and the exact Portuguese
// sentence expected.
struct SummaryRow {
  const char* name;
  std::string line;
  // Only no-space rows give sizes. Free space alone adds "(livres: …)", free plus needed adds both
  // figures, and {} leaves the parenthesis out.
  TSpaceFacts space;
  std::string said;
};

class FailureSummaries : public testing::TestWithParam<SummaryRow> {};

// The whole sentence is compared, including the path taken from the line.
TEST_P(FailureSummaries, SayTheCauseAndThePath) {
  const SummaryRow& row = GetParam();
  // The line is converted from UTF-8 to the platform's wide string, summarized, and converted
  // back. Non-ASCII paths such as "Áudio" must therefore survive both conversions.
  EXPECT_EQ(platform::ToUtf8(FailureSummary(platform::FromUtf8(row.line), row.space)), row.said);
}

// A 64-bit constant keeps 3 * GiB from overflowing int. GiB / 2 reads "512 MB" and 3 * GiB reads
// "3,0 GB": whole megabytes, and gigabytes with one decimal after a comma.
constexpr int64_t GiB = 1024LL * 1024 * 1024;

// Robocopy lines start with a timestamp and "ERROR n (0x…)", while the tool's start with "ERROR
// :". In both forms the path lies between the operation's words and the " : " before the reason.
// Different reasons share one sentence: quota and no-space, read-only and denied. A line whose
// reason is not recognized, or that has no file path, comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailureSummaries,
    testing::Values(
        SummaryRow{"full_tool_with_sizes", "ERROR : Copying File /media/d/clip.mov : No space left on device",
                   {GiB / 2, 3 * GiB},
                   "Sem espaço no disco de destino (livres: 512 MB; necessários: 3,0 GB): /media/d/clip.mov"},
        SummaryRow{"full_tool_free_only", "ERROR : Copying File /media/d/clip.mov : No space left on device",
                   {GiB / 2, std::nullopt},
                   "Sem espaço no disco de destino (livres: 512 MB): /media/d/clip.mov"},
        SummaryRow{"full_robocopy_no_sizes",
                   "2024/05/02 10:11:12 ERROR 112 (0x00000070) Copying File D:\\c\\a.mxf : "
                   "There is not enough space on the disk.",
                   {},
                   "Sem espaço no disco de destino: D:\\c\\a.mxf"},
        SummaryRow{"quota", "ERROR : Copying File /srv/b/a.wav : Disk quota exceeded", {},
                   "Sem espaço no disco de destino: /srv/b/a.wav"},
        SummaryRow{"denied_tool", "ERROR : Creating Directory /media/d/Áudio : Permission denied", {},
                   "Permissão negada: /media/d/Áudio"},
        SummaryRow{"denied_robocopy",
                   "2024/05/02 10:11:12 ERROR 5 (0x00000005) Copying File D:\\c\\a.mxf : Access is denied.", {},
                   "Permissão negada: D:\\c\\a.mxf"},
        SummaryRow{"read_only", "ERROR : Copying File /media/d/x.mov : Read-only file system", {},
                   "Permissão negada: /media/d/x.mov"},
        SummaryRow{"in_use_tool", "ERROR : File In Use /home/u/Videos/rec.mov : open for writing", {},
                   "Em uso por outro programa, fica para a próxima sincronização: /home/u/Videos/rec.mov"},
        SummaryRow{"in_use_robocopy",
                   "2024/05/02 10:11:12 ERROR 32 (0x00000020) Copying File C:\\v\\rec.mov : The process cannot "
                   "access the file because it is being used by another process.",
                   {},
                   "Em uso por outro programa, fica para a próxima sincronização: C:\\v\\rec.mov"},
        SummaryRow{"not_found_tool", "ERROR : Copying File /home/u/Videos/gone.mov : No such file or directory", {},
                   "Não encontrado: /home/u/Videos/gone.mov"},
        SummaryRow{"not_found_robocopy",
                   "2024/05/02 10:11:12 ERROR 2 (0x00000002) Copying File C:\\v\\gone.mov : The system cannot find "
                   "the file specified.",
                   {},
                   "Não encontrado: C:\\v\\gone.mov"},
        SummaryRow{"disk_gone_tool", "ERROR : Copying File /media/d/a.mov : Input/output error", {},
                   "O disco deixou de responder (desconectado?): /media/d/a.mov"},
        SummaryRow{"disk_gone_robocopy",
                   "2024/05/02 10:11:12 ERROR 21 (0x00000015) Creating Destination Directory E:\\b\\ : The device "
                   "is not ready.",
                   {},
                   "O disco deixou de responder (desconectado?): E:\\b\\"},
        SummaryRow{"read_back", "ERROR : Verifying File /media/d/a.mov : the copy read back differs from the source",
                   {},
                   "A cópia lida de volta difere da origem e não foi mantida: /media/d/a.mov"},
        SummaryRow{"other_cause_kept", "ERROR : Copying File /media/d/fifo : the source is a special file", {},
                   "ERROR : Copying File /media/d/fifo : the source is a special file"},
        SummaryRow{"no_path_kept", "ERROR : Invalid Parameter #3 : \"/Q\"", {}, "ERROR : Invalid Parameter #3 : \"/Q\""}),
    [](const testing::TestParamInfo<SummaryRow>& info) { return info.param.name; });
