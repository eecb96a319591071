// The tray icon on a real X display (Xvfb) with a stand-alone tray host
// (trayer): absent without a host, shown while the hot folder is on, its
// tooltip following the hot folder, "Abrir" bringing the window back.
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <memory>

#include "child_helper.h"
#include "forms/UFrmRoboCopy.h"
#include "forms/UFrmTarnvel.h"
#include "funcoes/funcoes.h"
#include "platform/process.h"
#include "samba_share.h"
#include "tempdir.h"
#include "uitest.h"

namespace fs = std::filesystem;
using namespace testsupport;

class TrayTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> FTemp;
  std::unique_ptr<PlacedRobocopy> FRobocopy;
  QProcess FTrayer;

  static bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 20) {
      if (done()) return true;
      QTest::qWait(20);
    }
    return done();
  }
  QAction* MenuAction(const QString& text) {
    for (QAction* action : FrmTarnvel->Tray->Menu()->actions())
      if (action->text() == text) return action;
    return nullptr;
  }
  fs::path Records() const { return *FTemp / "registros"; }

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != "xcb") QSKIP("needs an X display: run under xvfb-run");
    FTemp = std::make_unique<TempDir>();
    PrepareStandInFolders(FTemp->path());
    FRobocopy = std::make_unique<PlacedRobocopy>(fs::path(platform::ExecutableFolder()));
    SettingValue(u"escrever", u"storage_Origem", SourceRoot);
    SettingValue(u"escrever", u"storage_Destino", DestinationRoot);
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(FrmTarnvel);
    FrmTarnvel->show();
    QVERIFY(QTest::qWaitForWindowExposed(FrmTarnvel));
  }
  void cleanupTestCase() {
    if (FrmTarnvel) FrmTarnvel->CHKHotFolderOrigem->setChecked(false);
    if (FTrayer.state() != QProcess::NotRunning) {
      FTrayer.kill();
      FTrayer.waitForFinished();
    }
    FRobocopy.reset();
    FTemp.reset();
  }

  // Without a tray host the box works as before and no icon exists.
  void WithoutATrayNothingChanges() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    FrmTarnvel->CHKHotFolderOrigem->setChecked(true);
    QVERIFY(FrmTarnvel->FolderMon());
    QVERIFY(!FrmTarnvel->Tray->Icon());
    QVERIFY(PumpUntil([] { return !MirrorRunning; }));
    FrmTarnvel->CHKHotFolderOrigem->setChecked(false);
    QVERIFY(!FrmTarnvel->FolderMon());
  }

  void WithATrayHost() {
    if (QStandardPaths::findExecutable("trayer").isEmpty()) QSKIP("trayer is not installed");
    FTrayer.start("trayer", {"--edge", "top", "--align", "right", "--width", "10"});
    QVERIFY(FTrayer.waitForStarted());
    QVERIFY2(PumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }), "trayer's tray did not appear");

    // The icon appears with the tick, watching the source.
    FrmTarnvel->CHKHotFolderOrigem->setChecked(true);
    QVERIFY(FrmTarnvel->Tray->Icon());
    QVERIFY(FrmTarnvel->Tray->Icon()->isVisible());
    QVERIFY(PumpUntil([] { return !MirrorRunning; }));
    const QString watching = QStringLiteral("Observando ") + QString::fromStdU16String(SourceRoot);
    QVERIFY2(FrmTarnvel->Tray->Icon()->toolTip().contains(watching), qPrintable(FrmTarnvel->Tray->Icon()->toolTip()));

    // Copying, with its percentage, during a run; watching again after it.
    WriteFile(Records() / "hold", "");
    QString during;
    QTimer::singleShot(300, [&] {
      during = FrmTarnvel->Tray->Icon()->toolTip();
      fs::remove(Records() / "hold");
    });
    FrmTarnvel->BtCopiar->click();
    QVERIFY2(during.contains(QRegularExpression("Copiando: \\d+%")), qPrintable(during));
    QVERIFY(FrmTarnvel->Tray->Icon()->toolTip().contains(watching));
    // At most three lines: what it does, where it copies to, and the last run's time and result.
    const QStringList lines = FrmTarnvel->Tray->Icon()->toolTip().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1], QStringLiteral("Destino: ") + QString::fromStdU16String(DestinationRoot));
    QVERIFY2(lines[2].contains(QRegularExpression(QString::fromUtf8("^Última: \\d\\d/\\d\\d \\d\\d:\\d\\d \u00b7 conclu"))),
             qPrintable(lines[2]));

    // The menu, in its order.
    QStringList texts;
    for (QAction* action : FrmTarnvel->Tray->Menu()->actions())
      if (!action->isSeparator()) texts << action->text();
    QCOMPARE(texts, QStringList({"Abrir", "Sincronizar", "Hot Folder Origem", QString::fromUtf8("Histórico"),
                                 "Arquivos guardados", QString::fromUtf8("Iniciar com a sessão"), "Sair"}));

    // The program's own icon in every state; a badge over its lower right
    // quarter says copying, waiting or failed.
    const QImage own = QImage(":/icons/tarnvel.png").convertToFormat(QImage::Format_ARGB32);
    const QRect badgeArea(32, 32, 32, 32);
    for (auto [state, badge] : {std::pair{THotFolderState::Copying, "copying"},
                                std::pair{THotFolderState::WaitingForDisk, "waiting"},
                                std::pair{THotFolderState::Failed, "failed"}, std::pair{THotFolderState::Watching, ""}}) {
      FrmTarnvel->Tray->SetState(state, 40);
      const QImage shown = FrmTarnvel->Tray->Icon()->icon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
      QCOMPARE(shown.size(), own.size());
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          if (!badgeArea.contains(x, y) && shown.pixel(x, y) != own.pixel(x, y))
            QFAIL(qPrintable(QString("%1: pixel %2,%3 is not the program's icon").arg(badge).arg(x).arg(y)));
      QCOMPARE(shown.copy(badgeArea) != own.copy(badgeArea), *badge != 0);
      if (*badge) QVERIFY(shown.save(ShotPath(QString("tarnvel-tray-%1.png").arg(badge))));
    }

    // "Abrir" brings a minimised window back.
    FrmTarnvel->showMinimized();
    QVERIFY(PumpUntil([] { return FrmTarnvel->isMinimized(); }));
    MenuAction("Abrir")->trigger();
    QVERIFY(PumpUntil([] { return !FrmTarnvel->isMinimized() && FrmTarnvel->isVisible(); }));

    // "Hot Folder Origem" unticks the box, and the icon goes.
    MenuAction("Hot Folder Origem")->trigger();
    QVERIFY(!FrmTarnvel->CHKHotFolderOrigem->isChecked());
    QVERIFY(!FrmTarnvel->Tray->Icon()->isVisible());
  }

  // A source on a share is listed every few seconds, and the tooltip says so:
  // the user knows why an arrival takes seconds.
  void ASourceOnAShareSaysHowOftenItIsListed() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("no tray host");
    SambaShare share;
    if (!share.Mounted()) QSKIP(share.Refusal().c_str());
    const WideString local = SourceRoot;
    SourceRoot = share.path().u16string();
    FrmTarnvel->CHKHotFolderOrigem->setChecked(true);
    QVERIFY(PumpUntil([] { return !MirrorRunning; }, 20000));
    const auto tip = [] { return FrmTarnvel->Tray->Icon()->toolTip(); };
    QVERIFY2(PumpUntil([&] { return tip().contains(QStringLiteral("vigiando (a cada 3 s)")); }, 8000),
             qPrintable(tip()));
    FrmTarnvel->CHKHotFolderOrigem->setChecked(false);
    SourceRoot = local;
    FrmTarnvel->CHKHotFolderOrigem->setChecked(true);
    QVERIFY(PumpUntil([] { return !MirrorRunning; }, 20000));
    QVERIFY2(PumpUntil([&] { return !tip().contains(QStringLiteral("vigiando")); }, 8000), qPrintable(tip()));
    FrmTarnvel->CHKHotFolderOrigem->setChecked(false);
  }

  // A source picked while the hot folder is on waits before it is watched;
  // the tooltip says so, then watches it.
  void ASourcePickedWhileWatchingShowsItsWait() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("no tray host");
    const fs::path picked = fs::path(SourceRoot) / "escolhida";
    fs::create_directories(picked);
    FrmTarnvel->CHKHotFolderOrigem->setChecked(true);
    QVERIFY(PumpUntil([] { return !MirrorRunning; }, 20000));
    FrmTarnvel->SourcePickWaitMs = 4000;
    FrmTarnvel->DirectoryListOrigem->SetDirectory(QString::fromStdU16String(picked.u16string()));
    QVERIFY(FrmTarnvel->SourcePickWaiting());
    const auto tip = [] { return FrmTarnvel->Tray->Icon()->toolTip(); };
    QVERIFY2(PumpUntil([&] { return tip().contains(QStringLiteral("Aguardando 4 s para observar")); }, 3500),
             qPrintable(tip()));
    QVERIFY(PumpUntil([] { return !FrmTarnvel->SourcePickWaiting() && !MirrorRunning; }, 20000));
    QVERIFY2(PumpUntil([&] { return tip().contains(QStringLiteral("Observando ")); }, 4000), qPrintable(tip()));
    FrmTarnvel->CHKHotFolderOrigem->setChecked(false);
  }
};

TARNVEL_UI_TEST_MAIN(TrayTest)
#include "tray_xvfb.moc"
