// The last run in one line: its time, result and counts, as the status line
// and the tray's tooltip show it, for records as the log reads them back.
#include "funcoes/runsummary.h"

#include <gtest/gtest.h>

// One case for the summary line: a test name, the text of one record, and the line expected from
// it.
struct LineRow {
  const char* name;
  std::string log;
  std::string said;
};

class RunSummaryLines : public testing::TestWithParam<LineRow> {};

// Each log must parse to exactly one entry before its line is compared.
TEST_P(RunSummaryLines, SayTimeResultAndCounts) {
  const std::vector<TRunEntry> entries = ParseRunLog(GetParam().log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(RunSummaryLine(entries[0]), GetParam().said);
}

// The header shared by all cases. Its time shows in the line as day/month and hour:minute.
const std::string Head = "2026-12-13 23:40:05  Hot Folder\n  Origem: /a\n  Destino: /b\n";

// Worked through the cases: 1288490189 bytes is about 1.2 × 2^30, so it reads "1,2 GB". A count of
// 1 takes the singular ("1 copiado", "1 falha"). Zero bytes copied drop the size in parentheses. A
// stopped run without counts shows only its time and result.
INSTANTIATE_TEST_SUITE_P(
    Records, RunSummaryLines,
    testing::Values(
        LineRow{"copied_and_removed",
                Head + "  Código de saída: 3\n  Arquivos copiados: 3\n  Bytes copiados: 1288490189\n"
                       "  Extras apagados: 1\n  Falhas: 0\n\n",
                "13/12 23:40 \u00b7 concluído: 3 copiados (1,2 GB), 1 removido, 0 falhas"},
        LineRow{"one_failure",
                Head + "  Código de saída: 9\n  Arquivos copiados: 1\n  Bytes copiados: 10\n  Extras apagados: 0\n"
                       "  Falhas: 1\n  Linhas de falha: 1\n    ERROR : Copying File /a/x : No space left on device\n\n",
                "13/12 23:40 \u00b7 concluído com falhas: 1 copiado (10 bytes), 0 removidos, 1 falha"},
        LineRow{"nothing_to_do",
                Head + "  Código de saída: 0\n  Arquivos copiados: 0\n  Bytes copiados: 0\n  Extras apagados: 0\n"
                       "  Falhas: 0\n\n",
                "13/12 23:40 \u00b7 concluído: 0 copiados, 0 removidos, 0 falhas"},
        LineRow{
            "stopped_without_counts",
            Head + "  Código de saída: 1 (interrompido pelo usuário)\n  Contagens: sem resumo do programa de cópia\n\n",
            "13/12 23:40 \u00b7 interrompido"}),
    [](const testing::TestParamInfo<LineRow>& info) { return std::string(info.param.name); });
