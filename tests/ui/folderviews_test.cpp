// The folder tree and the file list on fixture folders: items, icons,
// indentation, moving, the linked list, masks and failures.
#include <QDir>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "controls/directorylistbox.h"
#include "controls/filelistbox.h"
#include "controls/itemdelegate.h"
#include "funcoes/exceptions.h"
#include "tempdir.h"
#include "uitest.h"
#ifndef _WIN32
#include "unprivileged.h"
#endif

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Converts through the path's narrow string; paths built with operator/ use the platform's
// preferred separator, so they compare equal to what the views report with Delim.
QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }
// The delimiter the views write.
const QString Delim = QDir::separator();

// Item texts in row order, used to snapshot a view before an action and compare it afterwards.
QStringList Texts(const QListWidget& list) {
  QStringList texts;
  for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
  return texts;
}

// Both this and Resource convert to ARGB32, so operator== compares pixels and not two different
// image formats.
QImage IconImage(const QIcon& icon) {
  return icon.pixmap(QSize(16, 15)).toImage().convertToFormat(QImage::Format_ARGB32);
}
QImage Resource(const char* name) {
  return QImage(QStringLiteral(":/icons/%1.png").arg(QLatin1String(name))).convertToFormat(QImage::Format_ARGB32);
}

// The message and code of the EInOutError that f raises; empty when none.
template <class F>
std::pair<QString, int> InOutErrorOf(F&& f) {
  // Only EInOutError is caught; any other exception leaves the test. With no throw the result is
  // an empty QString and 0, which the data rows use for "no error".
  try {
    f();
  } catch (const EInOutError& e) {
    return {QString::fromUtf8(e.what()), e.ErrorCode};
  }
  return {};
}

}  // namespace

// Every test but the temporary-folder ones shares one fixture built once: R/a/b with Zeta, alpha,
// Beta, .hidden and f.txt inside, plus R/a/other beside b.
class FolderViewsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> FRoot;
  QString FA, FB;  // R/a and R/a/b
  // Restored in cleanupTestCase, since initTestCase moves the process into FB.
  QString FOldCurrent;

  // A tree linked to a file list, both on folder, counting OnChange.
  struct Views {
    // Declared before tree, so it is constructed first and destroyed last, outliving the tree that
    // points at it through SetFileList.
    TFileListBox files;
    TDirectoryListBox tree;
    int changes = 0;
    bool listFollowedFirst = true;
    // The list is linked before the first SetDirectory so it starts on the same folder. OnChange
    // is installed only afterwards, so that first move is never counted and changes starts at 0.
    explicit Views(const QString& folder) {
      tree.SetFileList(&files);
      tree.SetDirectory(folder);
      tree.OnChange = [this](QObject* sender) {
        ++changes;
        // Holds only if, at every OnChange, the sender is the tree and the list already shows the
        // tree's folder; &= keeps a single failure for good.
        listFollowedFirst &= sender == &tree && files.Directory() == tree.Directory();
      };
    }
  };

 private slots:
  void initTestCase() {
    FRoot = std::make_unique<TempDir>();
    const fs::path b = FRoot->path() / "a" / "b";
    // Mixed letter case checks ordering that ignores case (alpha, Beta, Zeta), and .hidden must
    // never appear.
    for (const char* sub : {"Zeta", "alpha", "Beta", ".hidden"}) fs::create_directories(b / sub);
    fs::create_directories(FRoot->path() / "a" / "other");
    WriteFile(b / "f.txt", "x");
    FA = Q(FRoot->path() / "a");
    FB = Q(b);
    // Relative paths resolve against the current folder.
    FOldCurrent = QDir::currentPath();
    // Makes the relative row "Beta" in Moves_data resolve to FB/Beta.
    QDir::setCurrent(FB);
  }

  void cleanupTestCase() {
    QDir::setCurrent(FOldCurrent);
    FRoot.reset();
  }

  // ShownBoxes collects the message boxes shown; clearing it before each test means a count of 1
  // comes from that test alone.
  void init() { ShownBoxes.clear(); }

  void TreeItemsAtDepth() {
    TDirectoryListBox tree;
    tree.SetDirectory(FB);
    QCOMPARE(tree.Directory(), FB);
    // Under the root ("/", "C:\\"), one item per folder on the way down.
    const qsizetype rootLength = FB.indexOf(Delim) + 1;
    const QStringList ancestors = FB.mid(rootLength).split(Delim, Qt::SkipEmptyParts);
    QStringList expected = QStringList{FB.left(rootLength)} + ancestors + QStringList{"alpha", "Beta", "Zeta"};
    QCOMPARE(Texts(tree), expected);
    // The root is row 0, so the current folder sits at row shown. In the example above, shown is 4
    // and b is row 4.
    const int shown = int(ancestors.size());
    for (int i = 0; i < tree.count(); ++i) {
      const bool sub = i > shown;
      const char* icon = sub ? "CLOSEDFOLDER" : i == shown ? "CURRENTFOLDER" : "OPENFOLDER";
      QVERIFY2(IconImage(tree.item(i)->icon()) == Resource(icon), qPrintable(tree.item(i)->text()));
      // Ancestor rows step by 4 from 2, and subfolders sit one step deeper than the current
      // folder. With shown 4, b is at 18 and alpha, Beta and Zeta at 22.
      const int indent = sub ? 6 + 4 * shown : 2 + 4 * i;
      QCOMPARE(tree.item(i)->data(TListItemDelegate::IndentRole).toInt(), indent);
    }
    QCOMPARE(tree.currentRow(), shown);
  }

  void TreeItemsAtRoot() {
    // The system's root: "/", or the system drive's.
    const QString root = QDir::toNativeSeparators(QDir::rootPath());
    TDirectoryListBox tree;
    tree.SetDirectory(root);
    QCOMPARE(tree.Directory(), root);
    QCOMPARE(tree.item(0)->text(), root);
    QVERIFY(IconImage(tree.item(0)->icon()) == Resource("CURRENTFOLDER"));
    QCOMPARE(tree.item(0)->data(TListItemDelegate::IndentRole).toInt(), 2);
    // Without QDir::Hidden, entryList leaves out hidden folders, so the count also proves the tree
    // hides them. Every root subfolder is expected at indent 10.
    QStringList subfolders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(tree.count(), 1 + subfolders.size());
    for (int i = 1; i < tree.count(); ++i) {
      QVERIFY(!tree.item(i)->text().startsWith('.'));
      QVERIFY(IconImage(tree.item(i)->icon()) == Resource("CLOSEDFOLDER"));
      QCOMPARE(tree.item(i)->data(TListItemDelegate::IndentRole).toInt(), 10);
    }
  }

  // Where letter case makes two names (POSIX), "B" is not "b".
  void Moves_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("directory");  // after the assignment
    QTest::addColumn<int>("changes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("code");
    // Assigning the current folder, or an empty text, moves nothing and raises no event.
    QTest::newRow("same text") << FB << FB << 0 << "" << 0;
    QTest::newRow("empty") << "" << FB << 0 << "" << 0;
    // The trailing delimiter is dropped from the stored folder, yet the assignment still counts as
    // one change.
    QTest::newRow("trailing delimiter") << FB + Delim << FB << 1 << "" << 0;
    QTest::newRow("subfolder") << FB + Delim + "alpha" << FB + Delim + "alpha" << 1 << "" << 0;
    QTest::newRow("relative") << "Beta" << FB + Delim + "Beta" << 1 << "" << 0;
    QTest::newRow("parent by ..") << FB + Delim + ".." << FA << 1 << "" << 0;
#ifndef _WIN32
    // Swaps the final "b" of FB for "B", which names a folder that does not exist on a
    // case-sensitive system.
    QTest::newRow("other letter case") << FB.left(FB.size() - 1) + "B" << FB << 0 << "File not found" << 2;
#endif
    QTest::newRow("missing") << FB + Delim + "nothere" << FB << 0 << "File not found" << 2;
    // A missing parent gives code 3, unlike the code 2 for a missing last folder.
    QTest::newRow("missing parent") << FB + Delim + "x" + Delim + "y" << FB << 0 << "Invalid filename" << 3;
    // Naming a file instead of a folder gives code 267.
    QTest::newRow("a file") << FB + Delim + "f.txt" << FB << 0 << "I/O error 267" << 267;
  }

  void Moves() {
    QFETCH(QString, text);
    QFETCH(QString, directory);
    QFETCH(int, changes);
    QFETCH(QString, error);
    QFETCH(int, code);
    Views v(FB);
    // Snapshots taken before the move, so a failed move can be checked to leave both views
    // untouched.
    const QStringList treeBefore = Texts(v.tree), filesBefore = Texts(v.files);
    QCOMPARE(filesBefore, QStringList{"f.txt"});
    const auto [message, errorCode] = InOutErrorOf([&] { v.tree.SetDirectory(text); });
    QCOMPARE(message, error);
    QCOMPARE(errorCode, code);
    QCOMPARE(v.tree.Directory(), directory);
    QCOMPARE(v.changes, changes);
    QVERIFY(v.listFollowedFirst);
    QCOMPARE(v.files.Directory(), directory);
    if (!error.isEmpty()) {
      QCOMPARE(Texts(v.tree), treeBefore);
      QCOMPARE(Texts(v.files), filesBefore);
    }
    // Even the relative row must not change the process's current folder.
    QCOMPARE(QDir::toNativeSeparators(QDir::currentPath()), FB);  // the process's current folder is left alone
  }

  // Run with an ordinary user's rights, since root may enter every folder.
  void ForbiddenFolder() {
#ifdef _WIN32
    QSKIP("the folder is locked with POSIX permissions, which Wine does not enforce");
#else
    const fs::path locked = FRoot->path() / "locked";
    fs::create_directories(locked);
    // Locked under R itself, outside FB, so it cannot appear in the tree built from the fixture.
    fs::permissions(locked, fs::perms::none);
    Views v(FB);
    std::pair<QString, int> error;
    {
      // The user's ids last only for this block, so SetDirectory runs without root's rights and
      // the chmod below runs with them again.
      testsupport::ScopedUnprivileged user;
      QVERIFY2(user.Active(), "root could not take an ordinary user's ids");
      error = InOutErrorOf([&] { v.tree.SetDirectory(Q(locked)); });
    }
    // Restores access so the folder can be listed and removed with the rest of the fixture.
    fs::permissions(locked, fs::perms::owner_all);
    const auto& [message, code] = error;
    QCOMPARE(message, QString("File access denied"));
    QCOMPARE(code, 5);
    QCOMPARE(v.tree.Directory(), FB);
    QCOMPARE(v.changes, 0);
#endif
  }

  // Another letter case is another folder here: the list follows the tree.
  void FolderNamedInAnotherCase() {
    const fs::path upper = FRoot->path() / "Clips", lower = FRoot->path() / "clips";
    WriteFile(upper / "camera-a.mov", "x");
    WriteFile(lower / "camera-b.mov", "x");
    // equivalent is true when both names reach one folder, which means the file system ignores
    // case and the test has nothing to show.
    if (fs::equivalent(upper, lower)) QSKIP("this file system ignores letter case");
    Views v(Q(upper));
    QCOMPARE(Texts(v.files), QStringList{"camera-a.mov"});
    v.tree.SetDirectory(Q(lower));
    QCOMPARE(v.tree.Directory(), Q(lower));
    QCOMPARE(v.files.Directory(), Q(lower));
    QCOMPARE(Texts(v.files), QStringList{"camera-b.mov"});
    QCOMPARE(v.changes, 1);
  }

  void DoubleClickOnAncestorMovesOnce() {
    Views v(FB);
    v.tree.resize(400, 600);
    v.tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.tree));
    // Row 0 is the root, so "a" must be found past it; -1 or 0 would fail here.
    const int row = int(Texts(v.tree).indexOf("a"));
    QVERIFY(row > 0);
    const QPoint at = v.tree.visualItemRect(v.tree.item(row)).center();
    // A double click is a click and then the second press: the first only selects.
    QTest::mouseClick(v.tree.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(v.changes, 0);
    QTest::mouseDClick(v.tree.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(v.tree.Directory(), FA);
    QCOMPARE(v.changes, 1);
    QCOMPARE(v.files.Directory(), FA);
  }

  // Key_Return here and Key_Enter in the next test both open the selected row.
  void EnterOpensTheSelectedSubfolder() {
    Views v(FB);
    v.tree.show();
    v.tree.setCurrentRow(int(Texts(v.tree).indexOf("Zeta")));
    QTest::keyClick(&v.tree, Qt::Key_Return);
    QCOMPARE(v.tree.Directory(), FB + Delim + "Zeta");
    QCOMPARE(v.changes, 1);
  }

  // A move the user starts ends in the error box; the tree stays as it was.
  void UserMoveToAVanishedFolderShowsTheErrorBox() {
    // Created before the views read FB, so "Gone" is in the tree; it is removed before Enter so
    // the move fails.
    const fs::path gone = FRoot->path() / "a" / "b" / "Gone";
    fs::create_directories(gone);
    Views v(FB);
    v.tree.show();
    const QStringList before = Texts(v.tree);
    fs::remove(gone);
    v.tree.setCurrentRow(int(before.indexOf("Gone")));
    QTest::keyClick(&v.tree, Qt::Key_Enter);
    // The failure reaches the user as exactly one box with its caption, and nothing changes.
    QCOMPARE(ShownBoxes.size(), size_t(1));
    QCOMPARE(ShownBoxes[0].Text, QString("File not found."));
    QCOMPARE(ShownBoxes[0].Caption, QString("Tarnvel KESTRO"));
    QCOMPARE(v.tree.Directory(), FB);
    QCOMPARE(Texts(v.tree), before);
    QCOMPARE(v.changes, 0);
  }

  void FileListMasks_data() {
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("names");
    const QStringList all{"A.mov", "b.txt", "c.MOV", "README"};
    // Names are expected sorted ignoring case, so README comes last.
    QTest::newRow("default") << "*.*" << all;
    QTest::newRow("star") << "*" << all;
    QTest::newRow("one pattern, either case") << "*.mov" << QStringList{"A.mov", "c.MOV"};
    QTest::newRow("two patterns") << "*.txt;*.mov" << QStringList{"A.mov", "b.txt", "c.MOV"};
    // A name matching two patterns is listed once for each pattern it matches.
    QTest::newRow("both patterns match") << "*.mov;*.MOV" << QStringList{"A.mov", "A.mov", "c.MOV", "c.MOV"};
    // Matching ignores letter case, and ? stands for exactly one character.
    QTest::newRow("question mark") << "?.TXT" << QStringList{"b.txt"};
    QTest::newRow("prefix") << "read*" << QStringList{"README"};
    // "README.*" also matches a name with no extension.
    QTest::newRow("no extension") << "README.*" << QStringList{"README"};
    QTest::newRow("no match") << "*.xyz" << QStringList{};
    // A mask made only of separators matches nothing.
    QTest::newRow("empty pieces") << ";;" << QStringList{};
  }

  // Hidden files and folders are never listed.
  void FileListMasks() {
    QFETCH(QString, mask);
    QFETCH(QStringList, names);
    TempDir dir;
    for (const char* name : {"b.txt", "README", "A.mov", ".hidden", "c.MOV"}) WriteFile(dir.path() / name, "x");
    // A folder whose name matches the mask must still be left out, because only files are listed.
    fs::create_directories(dir.path() / "dir.mov");
    TFileListBox files;
    files.SetDirectory(Q(dir.path()));
    files.SetMask(mask);
    QCOMPARE(Texts(files), names);
  }

  // Both views list names as people sort them: numbers in names by their
  // value, accented letters with their base letter, letter case ignored.
  void NamesInPeoplesOrder_data() {
    QTest::addColumn<QStringList>("names");  // in the expected order
    QTest::newRow("numbers") << QStringList{"NEW_1", "NEW_2", "NEW_10", "new_11", "NEW_100"};
    QTest::newRow("accents") << QStringList{"Áudio", "Brutos", "Édito", "Still"};
    QTest::newRow("clips") << QStringList{"A001C002", "A001C010", "Áudio 2", "Áudio 12", "still"};
  }
  void NamesInPeoplesOrder() {
    QFETCH(QStringList, names);
    TempDir dir;
    fs::create_directories(dir.path() / "files");
    for (const QString& name : names) {
      // Written from UTF-16, so accented names reach the file system whole. Each name is both a
      // file in "files" and a folder of its own.
      WriteFile(dir.path() / "files" / (name + ".mov").toStdU16String(), "x");
      fs::create_directories(dir.path() / name.toStdU16String());
    }
    QStringList files;
    for (const QString& name : names) files << name + ".mov";
    TFileListBox list;
    list.SetDirectory(Q(dir.path() / "files"));
    QCOMPARE(Texts(list), files);
    TDirectoryListBox tree;
    tree.SetDirectory(Q(dir.path()));
    // The subfolders come last; "files" holds the list's files.
    QStringList subfolders = Texts(tree).mid(tree.count() - names.size() - 1);
    QVERIFY(subfolders.removeOne("files"));
    QCOMPARE(subfolders, names);
  }

  // A name too long for the list loses its middle, not its end, and shows
  // whole in a tooltip; the list never scrolls sideways for it. Saved for
  // people to look at.
  void LongNamesElidedInTheMiddle() {
    const QString longName = "Entrevista_com_o_diretor_de_fotografia_sobre_a_luz_da_cena_final_take_07.mov";
    TempDir dir;
    for (const QString& name : {longName, QString("curto.mov")}) WriteFile(dir.path() / name.toStdU16String(), "x");
    TFileListBox list;
    list.resize(240, 120);
    list.SetDirectory(Q(dir.path()));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QCOMPARE(Texts(list), (QStringList{"curto.mov", longName}));
    // A maximum of 0 means the horizontal bar has no range, so the long name does not widen the
    // list.
    QCOMPARE(list.horizontalScrollBar()->maximum(), 0);
    auto* delegate = static_cast<TListItemDelegate*>(list.itemDelegate());
    // Builds the same style option that painting would use for that row, so ShownText returns the
    // text that is actually drawn.
    auto shown = [&](int row) {
      QStyleOptionViewItem option;
      option.initFrom(list.viewport());
      option.rect = list.visualItemRect(list.item(row));
      return delegate->ShownText(option, list.model()->index(row, 0));
    };
    QCOMPARE(shown(0), QString("curto.mov"));
    const QString elided = shown(1);
    // U+2026 is the ellipsis, and the name must keep both its start and its ending.
    QVERIFY2(elided.contains(QChar(0x2026)) && elided.startsWith("Entrevista") && elided.endsWith("take_07.mov"),
             qPrintable(elided));
    QVERIFY(list.fontMetrics().horizontalAdvance(elided) <= list.viewport()->width());

    const QImage shot = list.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString path = ShotPath("tarnvel-elided-names.png");
    QVERIFY(shot.save(path));
    qInfo("file list screenshot: %s", qPrintable(path));
    // The text's ink ends short of the list's right edge: nothing is cut off there.
    const QRect row = list.visualItemRect(list.item(1)).translated(list.viewport()->pos());
    // The column one pixel inside the row's right edge must be a single colour from top to bottom.
    const QRgb ground = shot.pixel(row.right() - 1, row.center().y());
    for (int y = row.top(); y <= row.bottom(); ++y)
      QCOMPARE(shot.pixel(row.right() - 1, y), ground);

    for (int r = 0; r < 2; ++r) {
      const QPoint at = list.visualItemRect(list.item(r)).center();
      QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
      // Hiding first means isVisible reflects only this event; the short name must raise no
      // tooltip.
      QToolTip::hideText();
      QCoreApplication::sendEvent(list.viewport(), &help);
      QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), r == 1 ? longName : QString());
    }
    QToolTip::hideText();
  }

  void SameMaskDoesNotReRead() {
    TempDir dir;
    WriteFile(dir.path() / "one.mov", "x");
    TFileListBox files;
    files.SetDirectory(Q(dir.path()));
    files.SetMask("*.mov");
    WriteFile(dir.path() / "two.mov", "x");
    // The same mask text again does not re-read the folder, so two.mov stays unseen until the mask
    // text changes.
    files.SetMask("*.mov");
    QCOMPARE(Texts(files), QStringList{"one.mov"});
    files.SetMask("*.MOV");  // other letter case is another text
    QCOMPARE(Texts(files), QStringList({"one.mov", "two.mov"}));
    WriteFile(dir.path() / "three.mov", "x");
    // Update re-reads the folder with the current mask.
    files.Update();
    QCOMPARE(Texts(files), QStringList({"one.mov", "three.mov", "two.mov"}));
  }

  void UpdateOfADeletedFolderKeepsTheNames() {
    auto dir = std::make_unique<TempDir>();
    WriteFile(dir->path() / "clip.mov", "x");
    const QString folder = Q(dir->path());
    TFileListBox files;
    files.SetDirectory(folder);
    // Destroying the TempDir takes the folder away, as the expected "File not found" below shows.
    dir.reset();
    const auto [message, code] = InOutErrorOf([&] { files.Update(); });
    QCOMPARE(message, QString("File not found"));
    QCOMPARE(code, 2);
    // The failed Update keeps both the listed names and the folder.
    QCOMPARE(Texts(files), QStringList{"clip.mov"});
    QCOMPARE(files.Directory(), folder);
  }
};

TARNVEL_UI_TEST_MAIN(FolderViewsTest)
#include "folderviews_test.moc"
