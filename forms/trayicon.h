// The tray icon while the hot folder is on, where the desktop has a tray:
// its icon and tooltip tell what the hot folder is doing, where it copies to
// and how the last run went (three lines at most), and its menu reaches the
// window's commands. Without a tray nothing of it exists.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

class TFrmTarnvel;

enum class THotFolderState { Watching, Copying, WaitingForDisk, Failed };

class TTrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TTrayIcon(TFrmTarnvel* form);
  ~TTrayIcon() override;

  // Shown while the hot folder is on and a tray exists.
  void SetShown(bool shown);
  // What the icon and its tooltip say; percent counts while copying.
  void SetState(THotFolderState state, int percent = 0);
  // The last run in one line, for the tooltip's last line.
  void SetLastRun(const QString& line);

  // Shows the state afresh: the window's own state (a source pick waiting,
  // a removal waiting for the user) changes without a new state.
  void Refresh();
  // What the tooltip says under the program's name.
  QString StateText() const;

  QSystemTrayIcon* Icon() const { return FIcon.get(); }
  // Empty until the icon is first shown.
  QMenu* Menu() const { return FMenu.get(); }

 private:
  void BuildMenu();
  QIcon StateIcon() const;
  TFrmTarnvel* FForm;
  std::unique_ptr<QMenu> FMenu;
  std::unique_ptr<QSystemTrayIcon> FIcon;
  QAction* FHotFolder = nullptr;
  THotFolderState FState = THotFolderState::Watching;
  int FPercent = 0;
  QString FLastRun;
};
