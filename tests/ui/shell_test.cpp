// The application shell: the error box, its period rule, notices and the theme.
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <QTranslator>
#include <stdexcept>

#include "forms/UFrmTarnvel.h"
#include "funcoes/exceptions.h"
#include "toolkit/handlers.h"
#include "toolkit/stylemanager.h"
#include "uitest.h"

namespace {

// Throws an Exception carrying the inner text, catches it, and rethrows an Exception with the
// outer text that holds the inner one nested. It never returns, so cases 2 and 3 of the handler
// below need no break.
[[noreturn]] void ThrowNested(const char* outer, const char* inner) {
  try {
    throw Exception(inner);
  } catch (...) {
    std::throw_with_nested(Exception(outer));
  }
}

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives a message and the error box text ErrorBoxText makes of it. A period is added
  // after a letter, a digit, a colon or a question mark. Text ending in '.', '!', ')', ',', '-' or
  // a blank is left as it is, and so is empty text.
  void PeriodRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "abc"
                            << "abc.";
    QTest::newRow("period") << "x."
                            << "x.";
    QTest::newRow("bang") << "x!"
                          << "x!";
    QTest::newRow("colon") << "x:"
                           << "x:.";
    QTest::newRow("question") << "x?"
                              << "x?.";
    QTest::newRow("paren") << "x)"
                           << "x)";
    QTest::newRow("comma") << "x,"
                           << "x,";
    QTest::newRow("dash") << "x-"
                          << "x-";
    QTest::newRow("digit") << "code 5"
                           << "code 5.";
    QTest::newRow("blank") << "x "
                           << "x ";
    QTest::newRow("empty") << ""
                           << "";
  }
  // The data tag names the row that fails, so a broken rule shows which final character it
  // concerns.
  void PeriodRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
  }

  // Each test counts boxes from zero. ShownBoxes would otherwise keep the boxes of earlier tests.
  void init() { ShownBoxes.clear(); }

  // A handler that fails ends in the error box and the program goes on.
  void FailingHandlerShowsTheErrorBox_data() {
    // kind picks what the handler throws, boxes is how many error boxes one click shows, and text
    // is the expected box text after the period rule.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<QString>("text");
    QTest::newRow("letter") << 0 << 1 << "abc.";
    QTest::newRow("in/out error") << 1 << 1 << "File not found.";
    // The innermost nested message is shown and still passes through the period rule: "inner:"
    // becomes "inner:.".
    QTest::newRow("innermost message") << 2 << 1 << "inner:.";
    // An empty innermost message falls back to the outer one, which gets its period: "outer.".
    QTest::newRow("empty innermost keeps outer") << 3 << 1 << "outer.";
    QTest::newRow("not a std::exception") << 4 << 1 << "Exceção desconhecida.";
    // EAbort ends the handler with no box at all, so the text is never compared.
    QTest::newRow("abort is silent") << 5 << 0 << "";
  }
  void FailingHandlerShowsTheErrorBox() {
    QFETCH(int, kind);
    QFETCH(int, boxes);
    QFETCH(QString, text);
    QPushButton button("go");
    int runs = 0;
    // The lambda receives the sender, which must be the button that was clicked. Any exception it
    // throws is caught by ConnectHandler's wrapper and does not reach button.click().
    ConnectHandler(&button, &QPushButton::clicked, &button, [&](QObject* sender) {
      QCOMPARE(sender, &button);
      ++runs;
      switch (kind) {
        case 0:
          throw Exception("abc");
        case 1:
          throw EInOutError(2);
        case 2:
          ThrowNested("outer", "inner:");
        case 3:
          ThrowNested("outer", "");
        case 4:
          throw 42;
        default:
          throw EAbort();
      }
    });
    button.click();
    // A second click shows that the connection outlived the first exception. This is why both runs
    // and boxes are doubled: for example, 2 × 1 = 2 boxes, or 2 × 0 = 0 for EAbort.
    button.click();  // still connected, still running
    QCOMPARE(runs, 2);
    QCOMPARE(ShownBoxes.size(), size_t(2 * boxes));
    for (const ShownBox& box : ShownBoxes) {
      QCOMPARE(box.Text, text);
      QCOMPARE(box.Caption, QString("Tarnvel KESTRO"));
      QCOMPARE(box.Icon, QMessageBox::Critical);
      QCOMPARE(box.Button, QString("OK"));
    }
  }

  // Qt's own dialogs speak Portuguese too: the folder picker's texts, and
  // the buttons every dialog shares.
  void QtDialogsInPortuguese_data() {
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("text");
    QTest::newRow("Look in") << "QFileDialog" << "Look in:";
    QTest::newRow("Choose") << "QFileDialog" << "&Choose";
    QTest::newRow("Directory not found")
        << "QFileDialog" << "%1\nDirectory not found.\nPlease verify the correct directory name was given.";
    QTest::newRow("Cancel") << "QPlatformTheme" << "Cancel";
  }
  void QtDialogsInPortuguese() {
    QFETCH(QString, context);
    QFETCH(QString, text);
    // Where the program looks: beside it (the Windows build), then Qt's own folder.
    const QStringList folders = {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    // This probe translator is discarded after loading. It only decides whether to skip, so the
    // lookup below passes only if the application already has a Portuguese translator installed.
    if (std::none_of(folders.begin(), folders.end(), [](const QString& folder) {
          return QTranslator().load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                                    QStringLiteral("_"), folder);
        }))
      QSKIP("Qt's Portuguese translations are not installed here");
    const QString said = QCoreApplication::translate(qPrintable(context), qPrintable(text));
    // A translation missing from the loaded file returns the source text unchanged. Inequality is
    // therefore the only proof that it was translated.
    QVERIFY2(said != text, qPrintable(said));
    qInfo("%s -> %s", qPrintable(text), qPrintable(said));
  }

  // A plain notice has no icon and shows its text as given, with no period added.
  void PlainNotice() {
    ShowMessage("Pasta inexistente!");
    QCOMPARE(ShownBoxes.size(), size_t(1));
    QCOMPARE(ShownBoxes[0].Caption, QString("Tarnvel KESTRO"));
    QCOMPARE(ShownBoxes[0].Text, QString("Pasta inexistente!"));
    QCOMPARE(ShownBoxes[0].Icon, QMessageBox::NoIcon);
    QCOMPARE(ShownBoxes[0].Button, QString("OK"));
  }

  // Runs before any theme is active: the window then opens with the default look.
  void MissingThemeShowsErrorAndTheWindowStillOpens() {
    // With false, the missing theme fails quietly. With true, the failure is reported in a box
    // that has its own caption and button, not the program's.
    QVERIFY(!TStyleManager::TrySetStyle("Charcoal Light Slate", false));
    QCOMPARE(ShownBoxes.size(), size_t(0));
    QVERIFY(!TStyleManager::TrySetStyle("Charcoal Light Slate", true));
    QCOMPARE(ShownBoxes.size(), size_t(1));
    QCOMPARE(ShownBoxes[0].Caption, QString("Error"));
    QCOMPARE(ShownBoxes[0].Text, QString("Style 'Charcoal Light Slate' not found"));
    QCOMPARE(ShownBoxes[0].Button, QString("&Close"));
    QCOMPARE(ShownBoxes[0].Icon, QMessageBox::Critical);
    // Nothing becomes active on failure. This test relies on being declared before
    // ThemeFoundInAnyLetterCase, because Qt runs test functions in declaration order.
    QCOMPARE(TStyleManager::ActiveStyleName(), QString());
    TFrmTarnvel form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.FileListBoxOrigem->palette().color(QPalette::Base),
             form.palette().color(QPalette::Window));  // lists on the face colour
  }

  void ThemeFoundInAnyLetterCase_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("as named") << "Charcoal Dark Slate";
    QTest::newRow("lower") << "charcoal dark slate";
    QTest::newRow("upper") << "CHARCOAL DARK SLATE";
    QTest::newRow("mixed") << "cHaRcOaL dArK sLaTe";
  }
  void ThemeFoundInAnyLetterCase() {
    QFETCH(QString, name);
    // The lookup ignores letter case, yet the active name is reported in the theme's own spelling.
    QVERIFY(TStyleManager::TrySetStyle(name, true));
    QCOMPARE(ShownBoxes.size(), size_t(0));
    QCOMPARE(TStyleManager::ActiveStyleName(), QString("Charcoal Dark Slate"));
    const QPalette palette = QApplication::palette();
    // Dark face, light text, a selection that stands out from both.
    QVERIFY(palette.color(QPalette::Window).lightness() < 90);
    QVERIFY(palette.color(QPalette::WindowText).lightness() > 200);
    QVERIFY(palette.color(QPalette::Text).lightness() > 200);
    QVERIFY(palette.color(QPalette::Highlight) != palette.color(QPalette::Base));
    QVERIFY(palette.color(QPalette::Highlight).saturation() > 100);
  }
};

TARNVEL_UI_TEST_MAIN(ShellTest)
#include "shell_test.moc"
