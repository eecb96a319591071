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
      if (minute == 0) {
        for (const char* line : {"\t    *EXTRA File \t\t10\tvelho/B002.mov", "\t    *EXTRA File \t\t2048\tC003.mov",
                                 "Held File : 4096 : D004.mov", "Held : 1 files, 4096 bytes : .tarnvel/held/S"})
          r.Names.Line(line);
        r.Names.Removed.Count = 1004;  // more than the record names
      }
      RecordRun(r);
    }
    // A run refused because the destination's disk was not there.
    TRunRecord refused;
    refused.Start = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50) + std::chrono::minutes(3));
    refused.Source = u"/media/cartao/DCIM";
    refused.Destination = u"/srv/acervo/clips";
    refused.Refusal = "disco não conectado";
    RecordRun(refused);
  }

  void RunsNewestFirstInWords() {
    ShowHistory();
    QVERIFY(FrmHistorico);
    QVERIFY(QTest::qWaitForWindowExposed(FrmHistorico));
    const QString text = FrmHistorico->MemoHistorico->toPlainText();
    const qsizetype stopped = text.indexOf(QStringLiteral("interrompido"));
    const qsizetype failed = text.indexOf(QStringLiteral("concluído com falhas"));
    const qsizetype done = text.lastIndexOf(QStringLiteral("Sincronizar · concluído"));
    const qsizetype refused = text.indexOf(QString::fromUtf8("Sincronizar · disco não conectado"));
    QVERIFY2(refused >= 0 && stopped > refused && failed > stopped && done > failed, qPrintable(text));
    // What a run removed and held, by name, then how many more.
    for (const char* said : {"Apagados: 1004 arquivo(s), 2,0 KB", "velho/B002.mov", "C003.mov", "e mais 1002",
                             "Guardados: 1 arquivo(s), 4,0 KB em .tarnvel/held/S", "D004.mov"})
      QVERIFY2(text.contains(QString::fromUtf8(said)), said);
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
