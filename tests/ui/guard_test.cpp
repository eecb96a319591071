// The mirror tool's guard against mass removal, as the window meets it: the
// question after a guarded "Sincronizar" and after the hot folder's runs, the
// run again with the guard off on "Sim", the hot folder's notice and tray
// text while copies go on, and the days held passed to the tool. The stand-in
// named robocopy prints the guard's line and sets bit 8 unless told /NOGUARD.
#include <QTest>
#include <memory>

#include "child_helper.h"
#include "forms/UFrmRoboCopy.h"
#include "forms/UFrmTarnvel.h"
#include "funcoes/funcoes.h"
#include "tempdir.h"
#include "toolkit/notifier.h"
#include "uitest.h"

using namespace testsupport;

namespace {

const QString Question =
    QString::fromUtf8("Sincronizar vai remover 1.234 de 2.000 arquivos do destino. Continuar?");

struct Notified {
  QString Summary, Body;
  TUrgency Urgency;
};

}  // namespace

class GuardTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> FTemp;
  std::unique_ptr<PlacedRobocopy> FRobocopy;
  fs::path FRecords;
  std::vector<Notified> FNotified;

  // Each start's arguments after the program.
  QStringList Runs() const {
    QStringList runs;
    for (const std::u16string& line : ReadLines(FRecords / "runs.txt")) runs << QString::fromStdU16String(line);
    return runs;
  }
  // The user minimises the window and brings it back.
  static void OpenFromTheTaskBar() {
    FrmTarnvel->showMinimized();
    QTest::qWait(10);
    FrmTarnvel->showNormal();
  }
  static bool HasOption(const QString& run, const QString& option) { return run.split(' ').contains(option); }

  // The questions shown so far; other boxes fail the test.
  int Questions() const {
    int questions = 0;
    for (const ShownBox& box : ShownBoxes) {
      if (box.Button != "Sim/Não") {
        qWarning("unexpected box: %s", qPrintable(box.Text));
        return -1;
      }
      if (box.Text != Question) return -1;
      ++questions;
    }
    return questions;
  }

 private slots:
  void initTestCase() {
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(FrmTarnvel);
    FrmTarnvel->show();
    // No session bus: the notices take the tray's route, which the test keeps.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    SetTrayMessageRoute(
        [this](const QString& summary, const QString& body, TUrgency urgency) { FNotified.push_back({summary, body, urgency}); });
  }

  void init() {
    FTemp = std::make_unique<TempDir>();
    FRecords = PrepareStandInFolders(FTemp->path());
    FRobocopy = std::make_unique<PlacedRobocopy>(fs::path(platform::ExecutableFolder()));
    WriteFile(FTemp->path() / "origem" / "clip.mp4", "x");
    WriteFile(FRecords / "guard.txt",
              "ERROR : Removing Extras : 1234 of 2000 files in the destination would be removed; none removed\n");
    FrmTarnvel->ChkPreserva->setChecked(false);
    SettingValue(u"excluir", HeldDaysValueName, u"");
    ShownBoxes.clear();
    Answers.clear();
    FNotified.clear();
  }

  void cleanup() {
    // Whatever waits is answered, so the next test starts with nothing waiting.
    fs::remove(FRecords / "guard.txt");
    FrmTarnvel->BtCopiarClick(nullptr);
    QTRY_VERIFY(!FrmTarnvel->RemovalWaiting());
    ReleaseStandIn(FRobocopy, FTemp);
  }

  void SincronizarAsksAndRunsAgainWithoutTheGuardOnSim_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("Sim") << true;
    QTest::newRow("Não") << false;
  }
  void SincronizarAsksAndRunsAgainWithoutTheGuardOnSim() {
    QFETCH(bool, answer);
#ifdef _WIN32
    // The system's robocopy.exe takes no /NOGUARD: its line stays as it was.
    if (answer) QSKIP("no /NOGUARD for the system's robocopy.exe");
#endif
    Answers = {answer};
    FrmTarnvel->BtCopiar->click();
    QTRY_COMPARE(Questions(), 1);
    QTRY_COMPARE(Runs().size(), answer ? 2 : 1);
    QTest::qWait(50);
    QCOMPARE(Runs().size(), answer ? 2 : 1);
    QVERIFY2(!HasOption(Runs()[0], "/NOGUARD"), qPrintable(Runs()[0]));
    if (answer) QVERIFY2(HasOption(Runs()[1], "/NOGUARD"), qPrintable(Runs()[1]));
    // Neither the guarded run nor the one after it is told as a failure.
    QCOMPARE(Questions(), 1);
    QCOMPARE(FrmTarnvel->RemovalWaiting().has_value(), !answer);
    QVERIFY(FNotified.empty());
    // The next click runs with the guard on again, and asks again.
    Answers = {false};
    FrmTarnvel->BtCopiar->click();
    QTRY_COMPARE(Questions(), 2);
    QVERIFY(!HasOption(Runs().last(), "/NOGUARD"));
  }

  void DaysHeldGoToTheTool_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("option");
    QTest::newRow("nothing stored") << QString() << "/HOLD:30";
    QTest::newRow("seven") << "7"
                           << "/HOLD:7";
    QTest::newRow("off") << "0" << QString();
  }
  void DaysHeldGoToTheTool() {
    QFETCH(QString, stored);
    QFETCH(QString, option);
    fs::remove(FRecords / "guard.txt");
    if (!stored.isEmpty()) SetHeldDays(stored.toInt());
    FrmTarnvel->BtCopiar->click();
    QTRY_COMPARE(Runs().size(), 1);
    const QStringList holds = Runs()[0].split(' ').filter("/HOLD");
#ifdef _WIN32
    QVERIFY2(holds.isEmpty(), "robocopy.exe gets none");
#else
    QCOMPARE(holds, option.isEmpty() ? QStringList() : QStringList{option});
#endif
  }

  void HotFolderTellsOnceCopiesOnAndAsksWhenTheWindowIsOpened() {
#ifdef _WIN32
    QSKIP("no /NOGUARD for the system's robocopy.exe");
#endif
    FrmTarnvel->BtCopiarClick(nullptr);  // a run the hot folder started
    QTRY_VERIFY(FrmTarnvel->RemovalWaiting().has_value());
    // Nothing asked inside the hot folder's flow: the user may be away.
    QTest::qWait(50);
    QCOMPARE(Questions(), 0);
    QCOMPARE(FNotified.size(), size_t(1));
    QCOMPARE(FNotified[0].Urgency, TUrgency::Critical);
    QVERIFY2(FNotified[0].Body.contains("1.234 de 2.000"), qPrintable(FNotified[0].Body));
    QCOMPARE(FrmTarnvel->Tray->StateText(), QString::fromUtf8("aguardando confirmação para remover 1.234 arquivos"));

    // Copies go on, the guard still on; the notice is not repeated.
    FrmTarnvel->BtCopiarClick(nullptr);
    QTRY_COMPARE(Runs().size(), 2);
    QVERIFY(!HasOption(Runs()[1], "/NOGUARD"));
    QCOMPARE(FNotified.size(), size_t(1));
    QCOMPARE(Questions(), 0);

    // Opening the window asks; "Sim" runs once with the guard off.
    Answers = {true};
    OpenFromTheTaskBar();
    QTRY_COMPARE(Questions(), 1);
    QTRY_COMPARE(Runs().size(), 3);
    QVERIFY2(HasOption(Runs()[2], "/NOGUARD"), qPrintable(Runs()[2]));
    QTRY_VERIFY(!FrmTarnvel->RemovalWaiting());
    QCOMPARE(FrmTarnvel->Tray->StateText().left(10), QString("Observando"));
    // The run after it has the guard on again.
    FrmTarnvel->BtCopiarClick(nullptr);
    QTRY_COMPARE(Runs().size(), 4);
    QVERIFY(!HasOption(Runs()[3], "/NOGUARD"));
  }

  void HotFolderAskedNaoIsNotAskedAgainOnEveryOpening() {
    FrmTarnvel->BtCopiarClick(nullptr);
    QTRY_VERIFY(FrmTarnvel->RemovalWaiting().has_value());
    Answers = {false};
    for (int opening = 0; opening < 2; ++opening) {
      OpenFromTheTaskBar();
      QTest::qWait(50);
    }
    QCOMPARE(Questions(), 1);
    QCOMPARE(Runs().size(), 1);
    // Still waiting, and the tray says so.
    QVERIFY(FrmTarnvel->RemovalWaiting().has_value());
    QCOMPARE(FrmTarnvel->Tray->StateText(), QString::fromUtf8("aguardando confirmação para remover 1.234 arquivos"));
  }

  // A "Sim" counted for one pair of folders never reaches another.
  void AWaitingRemovalIsDroppedWhenTheFoldersChange() {
    FrmTarnvel->BtCopiarClick(nullptr);
    QTRY_VERIFY(FrmTarnvel->RemovalWaiting().has_value());
    const WideString destination = DestinationRoot;
    DestinationRoot = (FTemp->path() / "outro").u16string();
    Answers = {true};
    OpenFromTheTaskBar();
    QTest::qWait(50);
    QCOMPARE(Questions(), 0);
    QCOMPARE(Runs().size(), 1);
    QVERIFY(!FrmTarnvel->RemovalWaiting());
    DestinationRoot = destination;
  }

  void TheQuestionsBox() {
    const std::unique_ptr<QMessageBox> box = NewYesNoBox(Application->Title(), Question);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QCOMPARE(box->defaultButton()->text(), QString::fromUtf8("Não"));
    QCOMPARE(box->escapeButton(), static_cast<QAbstractButton*>(box->defaultButton()));
    QVERIFY(box->grab().save(ShotPath("guard-question.png")));
  }
};

TARNVEL_UI_TEST_MAIN(GuardTest)
#include "guard_test.moc"
