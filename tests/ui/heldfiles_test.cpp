// "Arquivos guardados" against a real held tree in a temporary destination:
// the list of runs, the total, restoring (a file whose place is taken goes
// beside it), deleting after the question, the days kept, and the ways in.
#include <QDateTime>
#include <QMenu>
#include <QTest>
#include <memory>

#include "forms/UFrmGuardados.h"
#include "forms/UFrmTarnvel.h"
#include "funcoes/funcoes.h"
#include "funcoes/runhistory.h"
#include "tempdir.h"
#include "uitest.h"

using namespace testsupport;

namespace {

// Folder names of the two held runs, read as UTC times with dots between hour, minute and second;
// Newer must sort first in the list and Older second.
const std::u16string Older = u"2026-11-02T08.15.00Z";
const std::u16string Newer = u"2026-12-13T22.04.59Z";

// Text of one top-level row of the held-runs list; the tests read column 0 as the run's time, 1 as
// its file count and 2 as its size.
QString Cell(int row, int column) { return FrmGuardados->ListaGuardados->topLevelItem(row)->text(column); }

// Builds the expected time cell: the run's UTC moment is turned into local time and written day
// first, so the comparison holds whatever the machine's time zone.
QString LocalTextOf(const QDate& date, const QTime& time) {
  return QDateTime(date, time, Qt::UTC).toLocalTime().toString("dd/MM/yyyy HH:mm:ss");
}

}  // namespace

class HeldFilesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> FTemp;
  fs::path FDestination;

  // Folder of one held run, under the destination's ".tarnvel/held", named by its stamp.
  fs::path Run(const std::u16string& stamp) const { return FDestination / ".tarnvel" / "held" / fs::path(stamp); }
  void Select(int row) { FrmGuardados->ListaGuardados->setCurrentItem(FrmGuardados->ListaGuardados->topLevelItem(row)); }

 private slots:
  void initTestCase() {
    Application->CreateForm(FrmTarnvel);
    FrmTarnvel->show();
  }

  // Each test gets a fresh tree: Older holds 3000 + 12 = 3012 bytes in two files, Newer one file
  // of 1000000 bytes, and the destination already has its own roteiro.txt, so restoring Older must
  // put the held one beside it.
  void init() {
    FTemp = std::make_unique<TempDir>();
    FDestination = FTemp->path() / "destino";
    WriteFile(Run(Older) / "cenas" / "clip.mp4", std::string(3000, 'a'));
    WriteFile(Run(Older) / "roteiro.txt", "held roteiro");
    WriteFile(Run(Newer) / "novo.mov", std::string(1000000, 'b'));
    WriteFile(FDestination / "roteiro.txt", "the new roteiro");
    DestinationRoot = FDestination.u16string();
    FrmTarnvel->FileListBoxDestino->SetDirectory(QString::fromStdU16String(DestinationRoot));
    // Nothing stored for the days kept, so the window shows its default of 30.
    SettingValue(u"excluir", HeldDaysValueName, u"");
    ShownBoxes.clear();
    Answers.clear();
    // The window is opened through the main form's action, as the user would.
    FrmTarnvel->ActArquivosGuardados->trigger();
    QVERIFY(FrmGuardados && FrmGuardados->isVisible());
  }

  void cleanup() {
    FrmGuardados->close();
    // Reset here because NothingMovesWhileAMirrorRuns sets it and a test may stop before its end.
    MirrorRunning = false;
    FTemp.reset();
  }

  void ListsTheRunsNewestFirstWithTheTotal() {
    QCOMPARE(FrmGuardados->ListaGuardados->topLevelItemCount(), 2);
    QCOMPARE(Cell(0, 0), LocalTextOf({2026, 12, 13}, {22, 4, 59}));
    QCOMPARE(Cell(0, 1), QString("1"));
    QCOMPARE(Cell(0, 2), QString::fromStdString(HumanSize(1000000)));
    QCOMPARE(Cell(1, 0), LocalTextOf({2026, 11, 2}, {8, 15, 0}));
    QCOMPARE(Cell(1, 1), QString("2"));
    QCOMPARE(Cell(1, 2), QString::fromStdString(HumanSize(3012)));
    // Totals add both runs: 1 + 2 = 3 files and 1000000 + 3012 = 1003012 bytes.
    QCOMPARE(FrmGuardados->LblTotal->text(),
             QString("Total guardado: 3 arquivos, %1").arg(QString::fromStdString(HumanSize(1003012))));
    QCOMPARE(FrmGuardados->SpinDias->value(), 30);
    // Nothing chosen, nothing to restore or delete.
    QVERIFY(!FrmGuardados->BtRestaurar->isEnabled());
    QVERIFY(!FrmGuardados->BtApagar->isEnabled());
    Select(1);
    QVERIFY(FrmGuardados->BtRestaurar->isEnabled());
    QVERIFY(FrmGuardados->BtApagar->isEnabled());
    QVERIFY(FrmGuardados->grab().save(ShotPath("held-files.png")));
  }

  void RestoresARunBesideWhatTookItsPlace() {
    Select(1);
    FrmGuardados->BtRestaurar->click();
    QCOMPARE(ReadFile(FDestination / "cenas" / "clip.mp4"), std::string(3000, 'a'));
    QCOMPARE(ReadFile(FDestination / "roteiro.txt"), std::string("the new roteiro"));
    // The name beside the taken place is the stem, " (restaurado ", today's ISO date, ")" and the
    // extension.
    const std::string beside = "roteiro (restaurado " + QDate::currentDate().toString(Qt::ISODate).toStdString() + ").txt";
    QCOMPARE(ReadFile(FDestination / beside), std::string("held roteiro"));
    // A run fully restored leaves no folder behind.
    QVERIFY(!fs::exists(Run(Older)));
    // The report says what went where.
    QCOMPARE(ShownBoxes.size(), size_t(1));
    QVERIFY2(ShownBoxes[0].Text.contains(QString::fromUtf8("roteiro.txt → ") + QString::fromStdString(beside)),
             qPrintable(ShownBoxes[0].Text));
    // clip.mp4 went back in its place and roteiro.txt beside the newer one, so each count is 1.
    QVERIFY2(ShownBoxes[0].Text.startsWith(QString::fromUtf8("Restaurados no lugar: 1; ao lado de um arquivo que já existia: 1;")),
             qPrintable(ShownBoxes[0].Text));
    // The list and the destination's files show it.
    QCOMPARE(FrmGuardados->ListaGuardados->topLevelItemCount(), 1);
    QCOMPARE(Cell(0, 1), QString("1"));
    QVERIFY(!FrmTarnvel->FileListBoxDestino->findItems(QString::fromStdString(beside), Qt::MatchExactly).isEmpty());
  }

  void DeletesARunOnlyAfterSim() {
    Select(0);
    // "Não" on the first click must leave the run; only the second click's "Sim" removes it, and
    // only the newer run.
    Answers = {false};
    FrmGuardados->BtApagar->click();
    QCOMPARE(ShownBoxes.size(), size_t(1));
    QCOMPARE(ShownBoxes[0].Button, QString::fromUtf8("Sim/Não"));
    QVERIFY2(ShownBoxes[0].Text.startsWith("Apagar os 1 arquivos guardados em " + Cell(0, 0)),
             qPrintable(ShownBoxes[0].Text));
    QVERIFY(fs::exists(Run(Newer) / "novo.mov"));
    Answers = {true};
    FrmGuardados->BtApagar->click();
    QVERIFY(!fs::exists(Run(Newer)));
    QVERIFY(fs::exists(Run(Older) / "roteiro.txt"));
    QCOMPARE(FrmGuardados->ListaGuardados->topLevelItemCount(), 1);
    QCOMPARE(ShownBoxes.size(), size_t(2));
  }

  void NothingMovesWhileAMirrorRuns() {
    MirrorRunning = true;
    Select(1);
    FrmGuardados->BtRestaurar->click();
    Answers = {true};
    FrmGuardados->BtApagar->click();
    QVERIFY(fs::exists(Run(Older) / "roteiro.txt"));
    // Restore and delete each show the waiting message instead of acting.
    QCOMPARE(ShownBoxes.size(), size_t(2));
    QVERIFY(ShownBoxes[0].Text.startsWith(QString::fromUtf8("Aguarde o fim da sincronização")));
    // The prepared "Sim" is still unused, so no question was shown.
    QCOMPARE(Answers.size(), size_t(1));  // not even asked
  }

  void TheDaysKeptAreStored() {
    FrmGuardados->SpinDias->setValue(7);
    QCOMPARE(HeldDays(), 7);
    FrmGuardados->SpinDias->setValue(0);
    QCOMPARE(HeldDays(), 0);
    // Zero days has its own text in the spin box instead of a number.
    QCOMPARE(FrmGuardados->SpinDias->text(), QString::fromUtf8("não guardar"));
    SetHeldDays(12);
    // Showing the window again while open reloads the stored days.
    FrmTarnvel->ShowHeldFiles();
    QCOMPARE(FrmGuardados->SpinDias->value(), 12);
    QCOMPARE(HeldDays(), 12);  // showing the stored days stores nothing
  }

  void TheDestinationListsMenuLeadsHere() {
    FrmGuardados->close();
    // The signal is emitted directly, so the menu opens without a real right click.
    emit FrmTarnvel->FileListBoxDestino->customContextMenuRequested({5, 5});
    QMenu* menu = FrmTarnvel->findChild<QMenu*>("MenuDestino");
    QVERIFY(menu);
    QCOMPARE(menu->actions(), QList<QAction*>{FrmTarnvel->ActArquivosGuardados});
    menu->actions().first()->trigger();
    menu->close();
    QVERIFY(FrmGuardados->isVisible());
    QCOMPARE(FrmGuardados->ListaGuardados->topLevelItemCount(), 2);
  }

  void ADestinationWithoutHeldRuns() {
    // A destination with no held tree at all: empty list, zero total, and the folder button
    // explains instead of opening anything.
    DestinationRoot = (FTemp->path() / "vazio").u16string();
    FrmTarnvel->ShowHeldFiles();
    QCOMPARE(FrmGuardados->ListaGuardados->topLevelItemCount(), 0);
    QCOMPARE(FrmGuardados->LblTotal->text(), QString("Total guardado: 0 arquivos, %1").arg(QString::fromStdString(HumanSize(0))));
    FrmGuardados->BtAbrirPasta->click();
    QCOMPARE(ShownBoxes.size(), size_t(1));
    QVERIFY(ShownBoxes[0].Text.startsWith(QString::fromUtf8("Não há arquivos guardados neste destino.")));
  }
};

TARNVEL_UI_TEST_MAIN(HeldFilesTest)
#include "heldfiles_test.moc"
