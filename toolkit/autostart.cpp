/*
 * Turns starting with the session on or off. On Windows this is a value under the user's Run key
 * that holds the quoted program path; elsewhere it is a desktop entry file in the user's autostart
 * folder. AutostartEntry builds the text that SetAutostart writes, and AutostartEnabled only
 * checks that the value or file exists, not what it holds.
 */
#include "toolkit/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

#ifdef Q_OS_WIN
const QString RunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString RunValue = QStringLiteral("Tarnvel KESTRO");
#else
QString EntryPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("autostart/tarnvel.desktop"));
}

// An Exec argument: quoted, with the characters that quoting leaves special
// escaped, and "%" doubled (field codes).
QString ExecArgument(const QString& path) {
  QString quoted;
  // Escaped once for the quoting and once more for the file's string rules:
  // "\\$" stands for "$", "\\\\" for a backslash.
  for (const QChar c : path) {
    // Example: /a$b\c becomes /a\\$b\\\\c inside the quotes, which reads back as /a$b\c.
    if (c == '\\')
      quoted += QStringLiteral("\\\\\\\\");
    else if (c == '"' || c == '`' || c == '$')
      quoted += QStringLiteral("\\\\") + c;
    else
      quoted += c;
  }
  // The loop never touches "%", so "50%" becomes "50%%" whichever step runs first.
  quoted.replace('%', QStringLiteral("%%"));
  return '"' + quoted + '"';
}
#endif

}  // namespace

QString AutostartEntry(const QString& program) {
#ifdef Q_OS_WIN
  return '"' + QDir::toNativeSeparators(program) + '"';
#else
  // Falls back to "tarnvel" when the application has no desktop file name set.
  const QString icon =
      QGuiApplication::desktopFileName().isEmpty() ? QStringLiteral("tarnvel") : QGuiApplication::desktopFileName();
  return QStringLiteral(
             "[Desktop Entry]\nType=Application\nName=Tarnvel KESTRO\nName[pt_BR]=Tarnvel KESTRO\n"
             "Comment=Mirror a folder of media files\n"
             "Comment[pt_BR]=Espelha uma pasta de arquivos de mídia\n"
             "Exec=%1\nIcon=%2\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
      .arg(ExecArgument(program), icon);
#endif
}

bool AutostartEnabled() {
#ifdef Q_OS_WIN
  return QSettings(RunKey, QSettings::NativeFormat).contains(RunValue);
#else
  return QFile::exists(EntryPath());
#endif
}

bool SetAutostart(bool enabled, const QString& program) {
#ifdef Q_OS_WIN
  QSettings run(RunKey, QSettings::NativeFormat);
  if (enabled)
    run.setValue(RunValue, AutostartEntry(program));
  else
    run.remove(RunValue);
  // The write is flushed first, so status reports whether the registry write failed.
  run.sync();
  return run.status() == QSettings::NoError;
#else
  const QString path = EntryPath();
  // Disabling succeeds when there is no entry; it returns false only if removing the file fails.
  if (!enabled) return !QFile::exists(path) || QFile::remove(path);
  if (!QDir().mkpath(QFileInfo(path).path())) return false;
  // QSaveFile replaces the entry only on commit, so a failed write keeps any earlier entry intact.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(AutostartEntry(program).toUtf8());
  return file.commit();
#endif
}
