// The main window: the source and destination folders side by side, each a
// folder tree over its file list, and the commands below them.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "controls/directorylistbox.h"
#include "controls/filelistbox.h"
#include "forms/hotfoldernotice.h"
#include "forms/trayicon.h"
#include "folder_monitor/FolderMon.h"
#include "funcoes/funcoes.h"
#include "funcoes/hotfolder.h"
#include "funcoes/mirrorfailures.h"
#include "funcoes/noticeonce.h"
#include "funcoes/runhistory.h"
#include "funcoes/removalguard.h"
#include "toolkit/form.h"
#include "toolkit/notifier.h"

class TFrmTarnvel : public TForm {
  Q_OBJECT

 public:
  explicit TFrmTarnvel(QWidget* parent = nullptr);

  QFrame* PanelPastas;
  TDirectoryListBox* DirectoryListOrigem;
  TDirectoryListBox* DirectoryListBoxdestino;
  QFrame* PanelSuperior;
  QLabel* LBLOrigem;
  QLabel* LblDestino;
  QFrame* PanelFiles;
  TFileListBox* FileListBoxOrigem;
  TFileListBox* FileListBoxDestino;
  QPushButton* BtRaizOrigem;
  QPushButton* BtRaizDestino;
  QCheckBox* CHKHotFolderOrigem;
  QPushButton* BtCopiar;
  QPushButton* BtRefresh;
  QCheckBox* ChkPreserva;
  // The status line: the last run, its time, result and counts, in one line.
  QLabel* LabelStatus;
  // Shows the last run in the status line and the tray's tooltip.
  void ShowLastRun(const TRunEntry& entry);
  // The lower panel's menu (a right click on the file lists or the commands):
  // "Iniciar com a sessão" and "Histórico", reachable without a tray. Made on
  // first use: a menu is a window of its own.
  QMenu* MenuPainel();

  // The window's first size where the screen has room, and the least it takes.
  static constexpr QSize FirstSize{967, 556};
  static constexpr QSize LeastSize{640, 400};
  // The first size on a screen whose free area is room: FirstSize where it
  // fits with the window's frame, else as much as fits, never below LeastSize.
  static QSize FirstSizeWithin(const QSize& room);
  // The tray icon shown while the hot folder is on.
  TTrayIcon* Tray;
  // The destination list's context menu entry "Arquivos guardados"; the
  // menu itself is made when asked for.
  QAction* ActArquivosGuardados;
  // The hot folder's notices, in one box that is never modal; made on first use.
  THotFolderNotice* HotFolderNotice();

  // Folder selection: the trees, the store and the globals kept in step.
  void FormShow(QObject* Sender);
  void DirectoryListOrigemChange(QObject* Sender);
  void DirectoryListBoxdestinoChange(QObject* Sender);
  void BtRaizOrigemClick(QObject* Sender);
  void BtRaizDestinoClick(QObject* Sender);
  void BtRefreshClick(QObject* Sender);
  // The sync command: mirrors the source folder into the destination folder
  // while the progress window shows how far the copy has got.
  void BtCopiarClick(QObject* Sender);
  // Ends every copy process when the window closes during a mirror.
  void FormClose(QObject* Sender);

  // Hot folder: watch the source and mirror whenever a file lands in it.
  void CHKHotFolderOrigemClick(QObject* Sender);
  void FolderChanged(TFolderMon* Sender, TFolderItemInfo AFolderItem);
  // The monitor lost changes: one run covers whatever they were.
  void FolderChangesLost(TFolderMon* Sender);
  // The watched source went away (its disk unplugged, the folder removed):
  // its label says so until it is back, when one run brings what changed.
  void SourceGone(TFolderMon* Sender);
  void SourceBack(TFolderMon* Sender);
  // The hot folder's monitor, or none while the box is unticked.
  const TFolderMon* FolderMon() const { return FFolderMon.get(); }
  // Which reports start a run and when runs are tried again; its waits are
  // shortened by tests.
  THotFolderSchedule& Schedule() { return FSchedule; }
  // How long a source picked while the hot folder is on must stand, with no
  // other pick, before the watch moves to it and its catch-up runs: the user
  // may be walking the tree on the way to another folder.
  int SourcePickWaitMs = 10000;
  // A picked source waits for that; the hot folder runs nothing meanwhile.
  bool SourcePickWaiting() const { return FSourcePick.isActive(); }
  // The run that a hot-folder report refused during a mirror asks for, once
  // the event loop comes round: never nested in the run that refused it.
  void QueuePendingMirror();
  // What the runner does with a run it refuses because a folder or the disk
  // remembered for it is not there, or because the source is empty while the
  // destination is not: the hot folder tells it once per streak (and looks
  // every few seconds for the folder to come back), "Sincronizar" on every click.
  // result: the refusal in the history's words ("disco não conectado").
  void RefuseForMissingFolder(const QString& refusal, const char* result, bool hotFolder);
  void RefuseForEmptySource(bool hotFolder);
  // A refused run in the history and the status line; the hot folder's once
  // per streak, as it is told.
  void RecordRefusal(const char* result, bool hotFolder);
  // How often the hot folder looks for a missing folder or disk to come back.
  static constexpr int FolderLookMs = 3000;

  // Whether a tree shows the drive root in place of a remembered folder that
  // was missing at start. The root global and the store keep the remembered
  // folder until the user walks that tree or picks a folder for that side.
  bool SourceIsFallback() const { return FSourceIsFallback; }
  bool DestinationIsFallback() const { return FDestinationIsFallback; }

  // The removals the mirror tool's guard held back, waiting for the user's
  // answer; empty when none waits.
  const std::optional<TRemovalGuard>& RemovalWaiting() const { return FRemovalWaiting; }
  // Asks whether the held-back removals may go, once the event loop comes
  // round; "Sim" runs the mirror once with the guard off. Opening the window
  // (from the tray, its notice or the task bar) asks, but not again about
  // counts already answered "Não"; force does ("Sincronizar" asks after each
  // of its guarded runs).
  void QueueRemovalQuestion(bool force);
  // "Arquivos guardados": what the mirror tool held in the destination.
  void ShowHeldFiles();

 protected:
  void changeEvent(QEvent* event) override;

 signals:
  // A report of the monitor handled, by the name it gave (relative to the
  // source), or an empty name for changes lost. Reports come in the order of
  // their changes.
  void ChangeHandled(const QString& name);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void CreateControls();
  // Places the controls for the window's size: at FirstSize as designed; the
  // trees and the lists take what the window gains or loses.
  void LayOut();
  // The first size, within the screen's room, and centred on it.
  void PlaceOnScreen();
  void ConnectHandlers();
  std::unique_ptr<TFolderMon> FFolderMon;
  bool FSourceIsFallback = false;
  bool FDestinationIsFallback = false;

  // The header label of a side whose remembered folder is missing.
  void ShowMissing(QLabel* label, const QString& caption, const WideString& root);
  // A header label's caption and folder, kept within its half of the header.
  void ShowFolder(QLabel* label, const QString& text);

  // What the hot folder has already been told: an empty source for a pair of
  // folders, and the failures of the current streak of failed runs.
  TNoticeOnce FEmptySourceNotices, FFailureNotices;

  // The removal the guard held back, its question's state, and whether the
  // next run goes with the guard off (cleared when a run starts).
  std::optional<TRemovalGuard> FRemovalWaiting;
  std::vector<WideString> FRemovalPair;  // the source and destination it was counted for
  bool FRemovalDeclined = false, FAskingRemoval = false, FNoGuardOnce = false;
  // The pairs of folders whose held-back removal the hot folder has told of.
  TNoticeOnce FRemovalNotices;
  void RemovalGuarded(const platform::ChildEnd& end, const std::optional<TRemovalGuard>& guard, bool hotFolder);
  void AskRemoval(bool force);

  // The runner's last step: what the run owes the schedule, and the notice
  // of a run that did not finish its job, once per failure streak for the hot folder.
  void MirrorEnded(const platform::ChildEnd& end, const TMirrorFailures& failures, bool hotFolder);
  friend void RunMirror(const WideString& commandLine, bool hotFolder);

  // The pairs of folders whose overlap the hot folder has told the user about.
  TNoticeOnce FOverlapNotices;

  // Which reports start a run, and the files left in use that wait for their
  // writer; the timer looks again at those whose writer the system does not show.
  THotFolderSchedule FSchedule{[](const WideString& path) { return platform::FileActivityOf(path); }};
  QTimer FQuietTimer;
  // Does what the schedule asks: a run now, or one after the running one.
  void HotFolderAsk(THotFolderSchedule::TAsk ask);
  void LookAgainWhenQuiet();
  void StartHotFolderMirror();
  // What every report ends with: the source tree and both lists shown afresh.
  // A file being written is reported hundreds of times a second: they are read
  // again at once, then at most every ListsRefreshMs while reports go on, the
  // last report's state always shown. Read on each report, a big folder's
  // lists kept the window from starting the run the reports asked for.
  void ShowReportedChange();
  void ShowListsNow();
  QTimer FListsRefresh;
  QElapsedTimer FListsShown;
  static constexpr int ListsRefreshMs = 250;

  // A "Raiz" button's work for one side: root is that side's global.
  // After a pick of the source: the watch moves to it once the pick has stood
  // for SourcePickWaitMs, also when the tree showed a stand-in before.
  void WatchChosenSource(bool wasFallback);
  QTimer FSourcePick;
  // Points the monitor at SourceRoot (made on first use) and asks for one run
  // for what is already there.
  void WatchSource();
  // One run for what landed while nothing watched the source.
  void CatchUp();
  // Stores where the disk holding a side's folder is mounted, under valueName;
  // a mount point remembered for it stays while its disk is unplugged.
  static void RememberDisk(const WideString& valueName, const WideString& root);
  // The same for a folder the user picked: learnt afresh, whatever was remembered.
  static void LearnDisk(const WideString& valueName, const WideString& root);
  bool FShowing = false;
  QMenu* FMenuPainel = nullptr;
  THotFolderNotice* FHotFolderNotice = nullptr;  // the show handler is restoring the stored folders
  // Looks for the folders of a refused hot-folder run, and runs once both are back.
  QTimer FFolderLook;
  void LookForFolders();
  // The boundary of the monitor's reports: what a report raises is shown in
  // the hot folder's notice, and the monitor goes on.
  void HotFolderBoundary(const std::function<void()>& handler);
  void ShowHotFolderError(std::exception_ptr error);
  // A notice of a run: a box for "Sincronizar"; for the hot folder the notice
  // that is never modal and the system's notifications (a failed run with
  // critical urgency): the user may be away from the window for days.
  void Notify(const QString& text, bool hotFolder, TUrgency urgency = TUrgency::Normal);
  // The hot folder's notice of a failed run: one notification and one notice
  // per streak of failed runs, updated in place as the streak's lines change.
  void NotifyFailure(const QString& text);
  TNotification FFailureNotification;
  QString FFailureNotice;  // what the streak's notice shows; empty between streaks
  friend void ShowOverlapNotice(bool hotFolder);
  void PickRoot(WideString& root, const WideString& pickedName, const WideString& rootName, TDirectoryListBox* tree,
                TFileListBox* files);
};

extern TFrmTarnvel* FrmTarnvel;

// Runs one mirror with the command line and returns when the copy has ended;
// hotFolder for a run the hot folder asked for. Returns at once, showing
// nothing, while a mirror runs or when either root is not an existing folder;
// with a notice when the two roots overlap, or when the source holds no file
// while the destination does and the line would delete what only the
// destination holds (the hot folder shows that once per pair of folders).
// After a run that did not finish its job, a notice says so. Raises EOSError
// when the copy program cannot be started. The progress window (FrmRoboCopy)
// must exist; it shows only while the copy runs.
void RunMirror(const WideString& commandLine, bool hotFolder);

// Shows the progress window (FrmRoboCopy, which must exist) over the main window, drawn at once.
void ShowProgressWindow();

// The notice of a mirror refused because its folders overlap; queued for the hot folder.
void ShowOverlapNotice(bool hotFolder);
