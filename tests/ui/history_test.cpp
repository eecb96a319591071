// The history window: the runs of the log newest first, in words, with human
// sizes and the failure lines in Portuguese; the raw log's button says so
// when no viewer can open it. Saved for people to look at.
#include <QTest>
#include <QTextBrowser>

#include "forms/UFrmHistorico.h"
#include "funcoes/runhistory.h"
#include "platform/text.h"
#include "tempdir.h"
#include "toolkit/history.h"
#include "uitest.h"

class HistoryTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testsupport::TempDir> FState;

 private slots:
  void initTestCase() {
    FState = std::make_unique<testsupport::TempDir>();
    qputenv("XDG_STATE_HOME", FState->path().string().c_str());
    for (int minute : {0, 1, 2}) {
      TRunRecord r;
      r.Start = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50) + std::chrono::minutes(minute));
      r.HotFolder = minute == 1;
      r.Source = u"/media/cartao/DCIM";
      r.Destination = u"/srv/acervo/clips";
      r.End.known = true;
      r.End.exitCode = minute == 1 ? 9 : 1;
      r.Stopped = minute == 2;
      TMirrorSummary summary;
      for (const char* line : {"Dirs : 1 0 1 0 0 0", "Files : 4 3 1 0 0 2", "Bytes : 5000000 3145728 0 0 0 10"})
        summary.Line(line);
      r.Summary = summary;
      if (minute == 1) {
        r.Failures = {u"ERROR : Copying File /srv/acervo/clips/A001.mov : No space left on device"};
        r.FailureLines = 1;
      }
      RecordRun(r);
    }
  }

  void RunsNewestFirstInWords() {
    ShowHistory();
    QVERIFY(FrmHistorico);
    QVERIFY(QTest::qWaitForWindowExposed(FrmHistorico));
    const QString text = FrmHistorico->MemoHistorico->toPlainText();
    const qsizetype stopped = text.indexOf(QStringLiteral("interrompido"));
    const qsizetype failed = text.indexOf(QStringLiteral("concluído com falhas"));
    const qsizetype done = text.lastIndexOf(QStringLiteral("Sincronizar · concluído"));
    QVERIFY2(stopped >= 0 && failed > stopped && done > failed, qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("3 arquivo(s) copiado(s), 3,0 MB; 2 removido(s)")));
    QVERIFY(text.contains(QStringLiteral("Sem espaço no disco de destino: /srv/acervo/clips/A001.mov")));
    QVERIFY(text.contains(QStringLiteral("ERROR : Copying File /srv/acervo/clips/A001.mov : No space left on device")));
    const QString path = ShotPath("tarnvel-history.png");
    QVERIFY(FrmHistorico->grab().save(path));
    qInfo("history window screenshot: %s", qPrintable(path));
  }

  // With no program to open it, the raw log's button says so.
  void RawLogWithoutAViewerSaysSo() {
    ShowHistory();
    ShownBoxes.clear();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    FrmHistorico->BtAbrirRegistro->click();
    qputenv("PATH", path);
    QCOMPARE(ShownBoxes.size(), size_t(1));
    QVERIFY2(ShownBoxes[0].Text.startsWith(QStringLiteral("Não foi possível abrir")), qPrintable(ShownBoxes[0].Text));
    QVERIFY(ShownBoxes[0].Text.contains(RunLogPath()));
    FrmHistorico->close();
  }
};

TARNVEL_UI_TEST_MAIN(HistoryTest)
#include "history_test.moc"
