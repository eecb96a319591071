#include "forms/UFrmTarnvel.h"

#include <QGuiApplication>
#include <algorithm>
#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QWindowStateChangeEvent>
#include <QScopedValueRollback>
#include <optional>
#include <utility>

#include "forms/UFrmGuardados.h"
#include "forms/folderpicker.h"
#include "forms/sessionactions.h"
#include "forms/UFrmRoboCopy.h"
#include "funcoes/cmdline.h"
#include "funcoes/copyprogress.h"
#include "funcoes/exceptions.h"
#include "funcoes/hotfolder.h"
#include "funcoes/mirrorfailures.h"
#include "funcoes/mirrormeter.h"
#include "funcoes/paths.h"
#include "funcoes/runner.h"
#include "funcoes/runsummary.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "toolkit/application.h"
#include "toolkit/handlers.h"
#include "toolkit/history.h"
#include "toolkit/layout.h"
#include "toolkit/stylemanager.h"
#ifndef _WIN32
#include "platform/text.h"
#include "platform/userdirs.h"
#endif

TFrmTarnvel* FrmTarnvel = nullptr;

namespace {

// The file types a "Raiz" button's side lists from then on.
const QString MediaMask = QStringLiteral(
    "*.MBD;*.TXT;*.MP2;*.MP3;*.MP4;*.MOV;*.MXF;*.AVI;*.ASF;*.BMP;*.DV;*.FLV;*.GXF;*.JPG;*.MPG;*.WMA;*.WMV;*.TGA;"
    "*.VOB;*.XML;*.PNG;*.MKV");

#ifdef _WIN32
// Read back when a stored folder is missing.
const WideString MissingFolder = u"C:\\";
// A portable program keeps its media beside itself.
WideString FirstSource() { return AppFolder + u"\\"; }
WideString EmptySideFolder() { return AppFolder + u"\\videos"; }
WideString FirstDestination() { return u"C:\\TMP"; }
bool AdoptableDestination(const WideString&) { return true; }
#else
const WideString MissingFolder = u"/";
// The program lives in a shared install folder: media live in the user's
// videos folder, and the first destination is a folder of the user's own,
// never one in a folder that every user may write.
WideString FirstSource() { return platform::VideosFolder(); }
WideString EmptySideFolder() { return platform::VideosFolder(); }
WideString FirstDestination() { return platform::FromUtf8(platform::HomeFolder()) + u"/TMP"; }
// A folder that another user made (or linked) there would receive every clip.
bool AdoptableDestination(const WideString& path) { return !platform::OwnedByAnotherUser(path); }
#endif

// What a tree shows while its remembered folder is missing.
WideString FallbackFolder() { return ExtractFileDrive(AppFolder) + PathDelim; }

void CreateIfMissing(const WideString& folder) {
  if (!DirectoryExists(folder)) ForceDirectories(folder);
}

QString Q(const WideString& text) { return QString::fromStdU16String(text); }
WideString W(const QString& text) { return text.toStdU16String(); }

// The window's font. Given to every control, since a style sheet stops a
// parent's font from reaching its children.
QFont FormFont() { return PixelFont(QStringLiteral("Tahoma"), 11); }

QFrame* MakePanel(QWidget* parent, const QString& name, const QRect& geometry) {
  auto* panel = MakeControl<QFrame>(parent, name, FormFont(), geometry);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  return panel;
}

QCheckBox* MakeCheckBox(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry,
                        bool checked) {
  auto* box = MakeControl<QCheckBox>(parent, name, FormFont(), geometry);
  box->setText(caption);
  box->setChecked(checked);
  return box;
}

// A label holds its caption on one line, as wide as the caption and as high
// as the layout's line (19 pixels, what Tahoma at 16 pixels takes), whatever
// face stands in for Tahoma.
void FitLabel(QLabel* label) {
  label->adjustSize();
  label->resize(label->width(), std::max(label->height(), 19));
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& caption, QPoint position) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setFont(PixelFont(QStringLiteral("Tahoma"), 16));
  label->setWordWrap(false);
  // Sized to its text on one line; what runs past the next control is covered by it.
  label->move(position);
  FitLabel(label);
  return label;
}

// The lists show their parent's face colour unless a theme colours them.
void StyleList(QListWidget* list) {
  list->setFont(PixelFont(QStringLiteral("Arial"), 16));
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  if (TStyleManager::ActiveStyleName().isEmpty()) {
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    list->setPalette(palette);
  }
}

}  // namespace

TFrmTarnvel::TFrmTarnvel(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("FrmTarnvel"));
  setWindowTitle(QStringLiteral("Tarnvel KESTRO"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/tarnvel.png")));
  // Resizable, so that it fits a screen made small by a high scale.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setMinimumSize(LeastSize);
  setFont(FormFont());

  CreateControls();
  Tray = new TTrayIcon(this);
  connect(&FFolderLook, &QTimer::timeout, this, [this] { HotFolderBoundary([this] { LookForFolders(); }); });
  FSourcePick.setSingleShot(true);
  connect(&FSourcePick, &QTimer::timeout, this, [this] {
    if (CHKHotFolderOrigem->isChecked()) HotFolderBoundary([this] { WatchSource(); });
  });
  ConnectHandlers();
  FListsRefresh.setSingleShot(true);
  connect(&FListsRefresh, &QTimer::timeout, this, [this] { HotFolderBoundary([this] { ShowListsNow(); }); });
  FQuietTimer.setSingleShot(true);
  // A file that was in use has been quiet long enough to be looked at again,
  // or a failed run is due to be tried again; neither while the box is unticked.
  connect(&FQuietTimer, &QTimer::timeout, this, [this] {
    if (!CHKHotFolderOrigem->isChecked()) return;
    HotFolderBoundary([this] { HotFolderAsk(FSchedule.Look(THotFolderSchedule::Clock::now())); });
  });

  PlaceOnScreen();
}

namespace {
// Room for the frame and the title bar, which are not known before the window shows.
constexpr QSize FrameRoom(16, 48);
}  // namespace

QSize TFrmTarnvel::FirstSizeWithin(const QSize& room) {
  return FirstSize.boundedTo(room - FrameRoom).expandedTo(LeastSize);
}

void TFrmTarnvel::PlaceOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    resize(FirstSize);
    return;
  }
  const QRect room = screen->availableGeometry();
  resize(FirstSizeWithin(room.size()));
  // Centred: the frame room is split above and below, which leaves the title bar on the screen.
  move(room.center() - rect().center());
}

void TFrmTarnvel::resizeEvent(QResizeEvent* event) {
  LayOut();
  TForm::resizeEvent(event);
}

void TFrmTarnvel::LayOut() {
  const int w = width(), gained = height() - FirstSize.height();
  // A third of the height gained goes to the trees, the rest to the lists;
  // height lost comes from the lists, which keep the most rows.
  const int trees = gained > 0 ? gained / 3 : 0, lists = gained - trees;
  const int half = (w - 3) / 2;  // each side's width: 482 at the first size
  PanelPastas->setGeometry(0, 0, w, 145 + trees);
  PanelSuperior->setGeometry(1, 1, w - 2, 41);
  DirectoryListOrigem->setGeometry(1, 42, half, 102 + trees);
  DirectoryListBoxdestino->setGeometry(half + 2, 42, w - half - 3, 102 + trees);
  BtRaizDestino->move(half + 2, 6);
  LblDestino->move(half + 83, 11);
  PanelFiles->setGeometry(0, 145 + trees, w, 336 + lists);
  FileListBoxOrigem->setGeometry(1, 1, half, 334 + lists);
  FileListBoxDestino->setGeometry(half + 2, 1, w - half - 3, 334 + lists);
  ChkPreserva->move(16, 504 + gained);
  CHKHotFolderOrigem->move(350, 504 + gained);
  LabelStatus->setGeometry(490, 503 + gained, w - 498, 19);
  BtCopiar->setGeometry(0, 532 + gained, half - 3, 25);
  BtRefresh->setGeometry(half - 5, 532 + gained, w - half - 3, 25);
  // The header labels and the status line elide for their new widths.
  for (QLabel* label : {LBLOrigem, LblDestino})
    if (!label->toolTip().isEmpty()) ShowFolder(label, label->toolTip());
  if (!LabelStatus->toolTip().isEmpty())
    LabelStatus->setText(QFontMetrics(LabelStatus->font())
                             .elidedText(LabelStatus->toolTip(), Qt::ElideMiddle, LabelStatus->width()));
}

QMenu* TFrmTarnvel::MenuPainel() {
  if (!FMenuPainel) {
    FMenuPainel = new QMenu(this);
    FMenuPainel->setObjectName(QStringLiteral("MenuPainel"));
    AddAutostartAction(FMenuPainel);
    AddHistoryAction(FMenuPainel);
    FMenuPainel->addAction(ActArquivosGuardados);
  }
  return FMenuPainel;
}

void TFrmTarnvel::contextMenuEvent(QContextMenuEvent* event) {
  // The lower panel's: below the folder trees and their header.
  if (!PanelPastas->geometry().contains(event->pos())) MenuPainel()->popup(event->globalPos());
}

void TFrmTarnvel::CreateControls() {
  PanelPastas = MakePanel(this, "PanelPastas", {0, 0, 967, 145});
  DirectoryListOrigem =
      MakeControl<TDirectoryListBox>(PanelPastas, "DirectoryListOrigem", FormFont(), {1, 42, 482, 102});
  DirectoryListBoxdestino =
      MakeControl<TDirectoryListBox>(PanelPastas, "DirectoryListBoxdestino", FormFont(), {484, 42, 482, 102});
  PanelSuperior = MakePanel(PanelPastas, "PanelSuperior", {1, 1, 965, 41});
  LBLOrigem = MakeLabel(PanelSuperior, "LBLOrigem", "Pasta origem", {74, 11});
  LblDestino = MakeLabel(PanelSuperior, "LblDestino", "Pasta destino", {565, 11});
  PanelFiles = MakePanel(this, "PanelFiles", {0, 145, 967, 336});
  FileListBoxOrigem = MakeControl<TFileListBox>(PanelFiles, "FileListBoxOrigem", FormFont(), {1, 1, 482, 334});
  FileListBoxDestino = MakeControl<TFileListBox>(PanelFiles, "FileListBoxDestino", FormFont(), {484, 1, 482, 334});
  BtRaizOrigem = MakeButton(PanelSuperior, "BtRaizOrigem", "Raiz", FormFont(), {3, 6, 60, 28});
  BtRaizDestino = MakeButton(PanelSuperior, "BtRaizDestino", "Raiz", FormFont(), {484, 6, 70, 28});
  CHKHotFolderOrigem = MakeCheckBox(this, "CHKHotFolderOrigem", "Hot Folder Origem", {350, 504, 123, 17}, false);
  BtCopiar = MakeButton(this, "BtCopiar", "Sincronizar", FormFont(), {0, 532, 479, 25});
  BtRefresh = MakeButton(this, "BtRefresh", "Refresh", FormFont(), {477, 532, 482, 25});
  ChkPreserva = MakeCheckBox(this, "ChkPreserva", "Preversa Arquivos do destino", {16, 504, 169, 17}, true);
  LabelStatus = MakeControl<QLabel>(this, "LabelStatus", FormFont(), {490, 503, 469, 19});

  for (TDirectoryListBox* tree : {DirectoryListOrigem, DirectoryListBoxdestino}) {
    StyleList(tree);
    tree->SetItemHeight(18);
  }
  for (TFileListBox* files : {FileListBoxOrigem, FileListBoxDestino}) {
    StyleList(files);
    files->SetItemHeight(18);
    files->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  DirectoryListOrigem->SetFileList(FileListBoxOrigem);
  DirectoryListBoxdestino->SetFileList(FileListBoxDestino);
  ActArquivosGuardados = new QAction(QStringLiteral("Arquivos guardados"), this);
  ActArquivosGuardados->setObjectName(QStringLiteral("ActArquivosGuardados"));
  FileListBoxDestino->setContextMenuPolicy(Qt::CustomContextMenu);

  // The panels hold the upper controls, so the trees come first, then the
  // header buttons, then the file lists, then the controls at the bottom.
  QWidget* order[] = {DirectoryListOrigem, DirectoryListBoxdestino, BtRaizOrigem, BtRaizDestino, FileListBoxOrigem,
                      FileListBoxDestino,  CHKHotFolderOrigem,      BtCopiar,     BtRefresh,     ChkPreserva};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TFrmTarnvel::ConnectHandlers() {
  ConnectHandler(this, &TForm::OnShow, this, &TFrmTarnvel::FormShow);
  // The trees run these inside their own moves, so a failure reaches whoever moved them.
  DirectoryListOrigem->OnChange = [this](QObject* sender) { DirectoryListOrigemChange(sender); };
  DirectoryListBoxdestino->OnChange = [this](QObject* sender) { DirectoryListBoxdestinoChange(sender); };
  ConnectHandler(BtRaizOrigem, &QPushButton::clicked, this, &TFrmTarnvel::BtRaizOrigemClick);
  ConnectHandler(BtRaizDestino, &QPushButton::clicked, this, &TFrmTarnvel::BtRaizDestinoClick);
  ConnectHandler(BtRefresh, &QPushButton::clicked, this, &TFrmTarnvel::BtRefreshClick);
  // Runs on every change of the state, by a click or by code, and only then.
  ConnectHandler(CHKHotFolderOrigem, &QCheckBox::toggled, this, &TFrmTarnvel::CHKHotFolderOrigemClick);
  ConnectHandler(BtCopiar, &QPushButton::clicked, this, &TFrmTarnvel::BtCopiarClick);
  ConnectHandler(this, &TForm::OnClose, this, &TFrmTarnvel::FormClose);
  connect(FileListBoxDestino, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) {
            // A window of its own while it shows, gone once it closes.
            auto* menu = new QMenu(this);
            menu->setObjectName(QStringLiteral("MenuDestino"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction(ActArquivosGuardados);
            menu->popup(FileListBoxDestino->viewport()->mapToGlobal(at));
          });
  connect(ActArquivosGuardados, &QAction::triggered, this, [this] { RunHandler([this] { ShowHeldFiles(); }); });
}

void TFrmTarnvel::FormShow(QObject*) {
  const QScopedValueRollback<bool> showing(FShowing, true);
  AppFolder = platform::ExecutableFolder();
  SourceRoot = SettingValue(u"ler", SourceValueName, FirstSource());
  // An empty stored text names no folder: start as if nothing were stored.
  if (SourceRoot.empty()) SourceRoot = FirstSource();
  if (SourceRoot == FirstSource()) CreateIfMissing(SourceRoot);
  // A remembered folder that is missing (a card not inserted, a disk not
  // plugged in) stays remembered and stays the root, so the runner refuses
  // to mirror; the tree shows the drive root meanwhile.
  FSourceIsFallback = !DirectoryExists(SourceRoot);
  DirectoryListOrigem->SetDirectory(Q(FSourceIsFallback ? FallbackFolder() : SourceRoot));
  if (FSourceIsFallback)
    ShowMissing(LBLOrigem, QStringLiteral("Origem: "), SourceRoot);
  else
    RememberDisk(SourceDiskValueName, SourceRoot);

  DestinationRoot = SettingValue(u"ler", DestinationValueName, FirstDestination());
  if (DestinationRoot.empty() || !AdoptableDestination(DestinationRoot)) DestinationRoot = FirstDestination();
  // Only the first destination is created: a remembered one that is missing
  // would be made on whatever disk holds its parent.
  if (DestinationRoot == FirstDestination()) CreateIfMissing(DestinationRoot);
  FDestinationIsFallback = !DirectoryExists(DestinationRoot);
  DirectoryListBoxdestino->SetDirectory(Q(FDestinationIsFallback ? FallbackFolder() : DestinationRoot));
  if (FDestinationIsFallback)
    ShowMissing(LblDestino, QStringLiteral("Destino: "), DestinationRoot);
  else
    RememberDisk(DestinationDiskValueName, DestinationRoot);
  // A first start, with nothing stored, watches the source.
  CHKHotFolderOrigem->setChecked(SettingAsBoolean(SettingValue(u"ler", HotFolderValueName, u""), true));
}

void TFrmTarnvel::RememberDisk(const WideString& valueName, const WideString& root) {
  const WideString remembered = SettingValue(u"ler", valueName, u"");
  const WideString disk = DiskToRemember(remembered, root);
  if (disk != remembered) SettingValue(u"escrever", valueName, disk);
}

void TFrmTarnvel::LearnDisk(const WideString& valueName, const WideString& root) {
  // A folder that was a mount point once and is a plain folder now would
  // otherwise refuse every run into it for good.
  const WideString disk = DiskMountPoint(root);
  if (disk != SettingValue(u"ler", valueName, u"")) SettingValue(u"escrever", valueName, disk);
}

void TFrmTarnvel::ShowMissing(QLabel* label, const QString& caption, const WideString& root) {
  ShowFolder(label, caption + Q(root) + QStringLiteral(" (não encontrada)"));
}

void TFrmTarnvel::ShowFolder(QLabel* label, const QString& text) {
  // Each label keeps to its half of the header: the source's ends before the
  // destination's button, the destination's at the panel's edge. A longer
  // path loses its middle, where its start (the disk) and its end (the
  // folder itself) stay readable; the tooltip holds all of it.
  constexpr int Gap = 4;
  const int end = label == LBLOrigem ? BtRaizDestino->x() : PanelSuperior->contentsRect().right() + 1;
  label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideMiddle, end - Gap - label->x()));
  label->setToolTip(text);
  FitLabel(label);
}

void TFrmTarnvel::DirectoryListOrigemChange(QObject*) {
  // Moving to the fallback at start is not the user's choice.
  if (FSourceIsFallback && W(DirectoryListOrigem->Directory()) == FallbackFolder()) return;
  const bool wasFallback = FSourceIsFallback;
  FSourceIsFallback = false;
  SettingValue(u"escrever", SourceValueName, W(DirectoryListOrigem->Directory()));
  SourceRoot = SettingValue(u"ler", SourceValueName, MissingFolder);
  ShowFolder(LBLOrigem, QStringLiteral("Origem: ") + Q(SourceRoot));
  RememberDisk(SourceDiskValueName, SourceRoot);
  WatchChosenSource(wasFallback);
}

void TFrmTarnvel::DirectoryListBoxdestinoChange(QObject*) {
  if (FDestinationIsFallback && W(DirectoryListBoxdestino->Directory()) == FallbackFolder()) return;
  FDestinationIsFallback = false;
  SettingValue(u"escrever", DestinationValueName, W(DirectoryListBoxdestino->Directory()));
  DestinationRoot = SettingValue(u"ler", DestinationValueName, MissingFolder);
  SourceRoot = SettingValue(u"ler", SourceValueName, MissingFolder);
  ShowFolder(LblDestino, QStringLiteral("Destino: ") + Q(DestinationRoot));
  // Walking the tree is a pick; restoring the stored folder at start is not.
  if (FShowing)
    RememberDisk(DestinationDiskValueName, DestinationRoot);
  else
    LearnDisk(DestinationDiskValueName, DestinationRoot);
}

void TFrmTarnvel::BtRaizOrigemClick(QObject*) {
  PickRoot(SourceRoot, SourceValueName, SourceValueName, DirectoryListOrigem, FileListBoxOrigem);
}

void TFrmTarnvel::BtRaizDestinoClick(QObject*) {
  // Never assigns SourceRoot: only the destination tree's change handler reloads it.
  PickRoot(DestinationRoot, DestinationPickedValueName, DestinationValueName, DirectoryListBoxdestino,
           FileListBoxDestino);
}

void TFrmTarnvel::PickRoot(WideString& root, const WideString& pickedName, const WideString& rootName,
                           TDirectoryListBox* tree, TFileListBox* files) {
  bool& fallback = tree == DirectoryListOrigem ? FSourceIsFallback : FDestinationIsFallback;
  const bool sourceFallback = tree == DirectoryListOrigem && fallback;
  // A side without a folder gets the media folder on disk, whatever the user
  // then does in the picker. A remembered folder missing since start is not
  // made: it belongs on a disk that is not there.
  if (!fallback) CreateIfMissing(root.empty() ? EmptySideFolder() : root);

  std::unique_ptr<TFolderPicker> picker = CreateFolderPicker();
  // Empty unless the user confirmed an existing folder. A cancel or a refused
  // name leaves the store, the global and the tree on the folder they had.
  QString name;
  std::exception_ptr failure;
  try {
    const std::optional<QString> chosen = picker->Execute(Q(SettingValue(u"ler", pickedName, u"")));
    if (chosen) {
      if (DirectoryExists(W(*chosen))) {
        root = W(*chosen);
        name = *chosen;
      } else {
        ShowMessage(QStringLiteral("Pasta inexistente!"));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // These follow the pick in every case, a failed one included.
  if (!name.isEmpty()) {
    // A chosen folder ends the side's fallback, even when the tree already shows it.
    fallback = false;
    SettingValue(u"escrever", pickedName, W(name));
    tree->SetDirectory(name);
  }
  picker.reset();
  files->SetMask(MediaMask);
  if (failure) std::rethrow_exception(failure);
  if (name.isEmpty()) return;
  root = SettingValue(u"ler", rootName, MissingFolder);
  if (tree != DirectoryListOrigem) {
    LearnDisk(DestinationDiskValueName, DestinationRoot);
    return;
  }
  RememberDisk(SourceDiskValueName, SourceRoot);
  WatchChosenSource(sourceFallback);
}

void TFrmTarnvel::WatchChosenSource(bool wasFallback) {
  if (!CHKHotFolderOrigem->isChecked()) return;
  // The user's first pick after a start-up stand-in is watched too; a watch
  // on the folder the user left would report against the new one. Walking
  // down the tree and back must not mirror each folder on the way, purging
  // the destination: the watch and its catch-up wait for the pick to stand.
  if (wasFallback || !FFolderMon || FFolderMon->Folder() != SourceRoot) {
    FSourcePick.start(SourcePickWaitMs);
    return;
  }
  // Back on the folder watched: what was asked for meanwhile runs now.
  FSourcePick.stop();
  if (MirrorPending && !MirrorRunning) QueuePendingMirror();
}

void TFrmTarnvel::BtRefreshClick(QObject*) {
  FileListBoxDestino->Update();
  FileListBoxOrigem->Update();
}

void TFrmTarnvel::CHKHotFolderOrigemClick(QObject*) {
  const bool ticked = CHKHotFolderOrigem->isChecked();
  SettingValue(u"escrever", HotFolderValueName, ticked ? u"-1" : u"0");
  Tray->SetState(THotFolderState::Watching);
  Tray->SetShown(ticked);
  FSourcePick.stop();  // a tick watches the source at once
  if (!ticked) {
    // Destroying the monitor deactivates it; the next tick makes a new one.
    FFolderMon.reset();
    return;
  }
  // Never a folder the user did not choose: the box keeps its state meanwhile.
  if (FSourceIsFallback) return;
  WatchSource();
}

void TFrmTarnvel::WatchSource() {
  if (!FFolderMon) {
    FFolderMon = std::make_unique<TFolderMon>();
    FFolderMon->SetOnActivated([](TFolderMon*) {});
    FFolderMon->SetOnDeactivated([](TFolderMon*) {});
    FFolderMon->SetOnFolderChange([this](TFolderMon* Sender, TFolderItemInfo AFolderItem) {
      HotFolderBoundary([&] { FolderChanged(Sender, AFolderItem); });
    });
    FFolderMon->SetOnChangesLost([this](TFolderMon* Sender) { HotFolderBoundary([&] { FolderChangesLost(Sender); }); });
    FFolderMon->SetOnFolderGone([this](TFolderMon* Sender) { HotFolderBoundary([&] { SourceGone(Sender); }); });
    FFolderMon->SetOnFolderBack([this](TFolderMon* Sender) { HotFolderBoundary([&] { SourceBack(Sender); }); });
  }
  if (FFolderMon->IsActive()) FFolderMon->Deactivate();
  FFolderMon->SetFolder(SourceRoot);
  FFolderMon->SetMonitoredChanges({ctFileName, ctDirName, ctSize, ctLastWriteTime, ctLastAccessTime});
  FFolderMon->SetMonitorSubFolders(true);
  FFolderMon->Activate();
  CatchUp();
}

void TFrmTarnvel::CatchUp() {
  // What landed while nothing watched this folder: one run brings it, once
  // the event loop comes round (never nested in the show or a click).
  FSchedule.Armed();
  MirrorPending = true;
  if (!MirrorRunning) QueuePendingMirror();
}

void TFrmTarnvel::SourceGone(TFolderMon*) {
  ShowMissing(LBLOrigem, QStringLiteral("Origem: "), SourceRoot);
  ShowNotification(QStringLiteral("Hot Folder: a pasta de origem não foi encontrada."), Q(SourceRoot),
                   TUrgency::Normal);
}

void TFrmTarnvel::SourceBack(TFolderMon*) {
  ShowFolder(LBLOrigem, QStringLiteral("Origem: ") + Q(SourceRoot));
  CatchUp();
}

THotFolderNotice* TFrmTarnvel::HotFolderNotice() {
  // A window of its own: made when there is first something to say.
  if (!FHotFolderNotice) FHotFolderNotice = new THotFolderNotice(this);
  return FHotFolderNotice;
}

void TFrmTarnvel::HotFolderBoundary(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    ShowHotFolderError(std::current_exception());
  }
}

void TFrmTarnvel::ShowHotFolderError(std::exception_ptr error) {
  // In the box that never waits: an error box opened here, or queued, could
  // open inside the next run and hold it until someone clicked OK.
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return;
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown exception");
  }
  HotFolderNotice()->Add(ErrorBoxText(text), true);
}

void TFrmTarnvel::Notify(const QString& text, bool hotFolder, TUrgency urgency) {
  if (!hotFolder) {
    ShowMessage(text);
    return;
  }
  // The first paragraph is the summary, the failure lines its body.
  const qsizetype paragraph = text.indexOf(QStringLiteral("\n\n"));
  ShowNotification(text.left(paragraph), paragraph < 0 ? QString() : text.mid(paragraph + 2), urgency);
  HotFolderNotice()->Add(text);
}

void TFrmTarnvel::NotifyFailure(const QString& text) {
  const qsizetype paragraph = text.indexOf(QStringLiteral("\n\n"));
  FFailureNotification.Show(text.left(paragraph), paragraph < 0 ? QString() : text.mid(paragraph + 2),
                            TUrgency::Critical);
  HotFolderNotice()->Add(text, false, FFailureNotice);
  FFailureNotice = text;
}

void TFrmTarnvel::FolderChanged(TFolderMon* Sender, TFolderItemInfo AFolderItem) {
  // Named relative to the folder watched, which may still be the one the
  // user is leaving while a new pick waits to stand.
  const WideString path = IncludeTrailingPathDelimiter(Sender->Folder()) + AFolderItem.Name;
  // A folder that appears under a name (made, moved in, renamed) brings what
  // it holds; other reports of a folder are its own entries changing, which
  // are reported by their own names.
  const bool isFile = FileExists(path);
  const bool folderAppeared =
      (AFolderItem.Action == faNew || AFolderItem.Action == faRenamedNew) && DirectoryExists(path);
  // What no run would copy (a writer's hidden temporary, say) asks for none.
  if ((isFile || folderAppeared) && !MirrorLeavesOut(AFolderItem.Name, isFile, isFile && platform::PathIsHidden(path)))
    HotFolderAsk(FSchedule.Reported(path, Sender->ChangeReadAt(), THotFolderSchedule::Clock::now()));
  ShowReportedChange();
  emit ChangeHandled(Q(AFolderItem.Name));
}

void TFrmTarnvel::FolderChangesLost(TFolderMon* Sender) {
  HotFolderAsk(FSchedule.Lost(Sender->ChangeReadAt()));
  ShowReportedChange();
  emit ChangeHandled({});
}

void TFrmTarnvel::ShowReportedChange() {
  if (FListsRefresh.isActive()) return;  // its time out shows this report too
  const qint64 since = FListsShown.isValid() ? FListsShown.elapsed() : ListsRefreshMs;
  if (since >= ListsRefreshMs)
    ShowListsNow();
  else
    FListsRefresh.start(static_cast<int>(ListsRefreshMs - since));
}

void TFrmTarnvel::ShowListsNow() {
  DirectoryListOrigem->SetDirectory(Q(SourceRoot));
  // A list whose folder has gone (its disk unplugged) keeps what it showed:
  // reading it would raise on every report.
  for (TFileListBox* files : {FileListBoxOrigem, FileListBoxDestino})
    if (DirectoryExists(W(files->Directory()))) files->Update();
  FListsShown.start();  // from the end of the reading: a slow one waits as long again
}

void TFrmTarnvel::HotFolderAsk(THotFolderSchedule::TAsk ask) {
  LookAgainWhenQuiet();
  if (ask == THotFolderSchedule::TAsk::AfterRun) MirrorPending = true;
  if (ask == THotFolderSchedule::TAsk::Run) StartHotFolderMirror();
}

void TFrmTarnvel::LookAgainWhenQuiet() {
  const std::optional<THotFolderSchedule::Clock::time_point> at = FSchedule.NextLook();
  if (!at) {
    FQuietTimer.stop();
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - THotFolderSchedule::Clock::now());
  FQuietTimer.start(std::max<int>(0, static_cast<int>(wait.count())));
}

void TFrmTarnvel::StartHotFolderMirror() {
  // While a picked source waits to stand, every run is owed to its catch-up.
  if (FSourcePick.isActive()) {
    MirrorPending = true;
    return;
  }
  // Refused runs of the hot folder come with every report: the user hears of
  // a pair of overlapping folders once.
  if (FoldersOverlap(SourceRoot, DestinationRoot)) {
    if (FOverlapNotices.Due({SourceRoot, DestinationRoot})) {
      RecordRefusal("pastas sobrepostas", true);
      ShowOverlapNotice(true);
    }
    return;
  }
  try {
    BtCopiarClick(nullptr);
  } catch (const std::exception& e) {
    // The copy program could not start (missing, being replaced): the watch
    // goes on and the next report tries again. Told once per streak.
    if (FFailureNotices.Due({QString::fromUtf8(e.what()).toStdU16String()}))
      ShowHotFolderError(std::current_exception());
  }
}

void TFrmTarnvel::QueuePendingMirror() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        RunHandler([this] {
          // A run that started meanwhile has covered it; a closed window starts nothing.
          if (MirrorPending && !MirrorRunning && isVisible()) StartHotFolderMirror();
        });
      },
      Qt::QueuedConnection);
}

void TFrmTarnvel::BtCopiarClick(QObject* Sender) {
  // The user's "Sim" goes with this run only, whether it starts or is refused.
  const bool noGuard = std::exchange(FNoGuardOnce, false);
  const WideString commandLine =
      WithHoldOptions(MirrorCommandLine(SourceRoot, DestinationRoot, ChkPreserva->isChecked()), HeldDays(), noGuard);
  if (!FrmRoboCopy) Application->CreateForm(FrmRoboCopy);
  // A run under way is shown again; a new run shows the window once it may
  // start, so that a refused one leaves none standing at 0%.
  if (MirrorRunning) ShowProgressWindow();
  // Called without a sender by the hot folder, whose runs repeat their notices less.
  RunMirror(commandLine, Sender == nullptr);
}

void TFrmTarnvel::MirrorEnded(const platform::ChildEnd& end, const TMirrorFailures& failures, bool hotFolder) {
  FFolderLook.stop();  // a run went: the folders are there
  // Files left in use wait for their writer; the run asked for meanwhile is
  // owed unless every ask was about one of them, or the run covered nothing.
  MirrorPending = FSchedule.RunEnded(FilesLeftInUse(failures, SourceRoot, DestinationRoot),
                                     std::chrono::steady_clock::now(), RunEndOf(end, failures, MirrorStopRequested));
  LookAgainWhenQuiet();
  const WideString notice = MirrorFailureNotice(end, failures, MirrorStopRequested, hotFolder);
  Tray->SetState(notice.empty() ? THotFolderState::Watching : THotFolderState::Failed);
  // The hot folder shows a failure once per streak of failed runs: again after
  // a run that succeeded, or when other lines fail.
  if (notice.empty() && !MirrorStopRequested) {
    FFailureNotices.Forget();
    FFailureNotification.Forget();
    FFailureNotice.clear();
  }
  if (!notice.empty() && !hotFolder) Notify(Q(notice), false);
  if (!notice.empty() && hotFolder && FFailureNotices.Due({notice})) NotifyFailure(Q(notice));
  RemovalGuarded(end, failures.Guard(), hotFolder);
  if (MirrorPending) QueuePendingMirror();
}

void TFrmTarnvel::ShowLastRun(const TRunEntry& entry) {
  const QString line = QString::fromStdString(RunSummaryLine(entry));
  LabelStatus->setToolTip(QStringLiteral("Última sincronização: ") + line);
  LayOut();
  Tray->SetLastRun(line);
}

void TFrmTarnvel::RecordRefusal(const char* result, bool hotFolder) {
  TRunRecord record{std::chrono::system_clock::now(), hotFolder, SourceRoot, DestinationRoot};
  record.Refusal = result;
  RecordRun(record);
  ShowLastRun(RunEntryOf(record));
}


void TFrmTarnvel::RemovalGuarded(const platform::ChildEnd& end, const std::optional<TRemovalGuard>& guard,
                                 bool hotFolder) {
  if (!guard) {
    // Only a run that did its job shows nothing waits any more; a later
    // guard is news again.
    if (!end.known || MirrorCrashed(end) || (end.exitCode & 16) != 0 || MirrorStopRequested) return;
    FRemovalWaiting.reset();
    FRemovalDeclined = false;
    FRemovalNotices.Forget();
    Tray->Refresh();
    return;
  }
  if (guard != FRemovalWaiting) FRemovalDeclined = false;  // other counts are asked afresh
  FRemovalWaiting = guard;
  FRemovalPair = {SourceRoot, DestinationRoot};
  Tray->Refresh();
  if (!hotFolder) {
    QueueRemovalQuestion(true);
    return;
  }
  // The hot folder goes on copying; the user, maybe away for days, is told
  // once per pair of folders and asked when the window is opened.
  if (FRemovalNotices.Due({SourceRoot, DestinationRoot}))
    ShowNotification(QStringLiteral("Hot Folder: remoção aguardando confirmação"), Q(RemovalNoticeText(*guard)),
                     TUrgency::Critical);
}

void TFrmTarnvel::QueueRemovalQuestion(bool force) {
  QMetaObject::invokeMethod(
      this, [this, force] { RunHandler([this, force] { AskRemoval(force); }); }, Qt::QueuedConnection);
}

void TFrmTarnvel::AskRemoval(bool force) {
  if (!FRemovalWaiting || FAskingRemoval || MirrorRunning || (FRemovalDeclined && !force) || !isVisible()) return;
  // Counted for other folders: a "Sim" now would remove from the folders
  // chosen since, which nobody counted.
  if (FRemovalPair != std::vector<WideString>{SourceRoot, DestinationRoot}) {
    FRemovalWaiting.reset();
    Tray->Refresh();
    return;
  }
  const QScopedValueRollback<bool> asking(FAskingRemoval, true);
  if (!AskYesNo(Q(RemovalQuestion(*FRemovalWaiting)))) {
    FRemovalDeclined = true;
    return;
  }
  FRemovalWaiting.reset();
  FRemovalDeclined = false;
  FNoGuardOnce = true;
  Tray->Refresh();
  // A hot-folder run that started while the question was open: the one after it goes.
  if (MirrorRunning) {
    MirrorPending = true;
    return;
  }
  BtCopiarClick(BtCopiar);
}

void TFrmTarnvel::changeEvent(QEvent* event) {
  TForm::changeEvent(event);
  // The user brought the window back from the task bar: a removal held back
  // is asked about now. Activation alone says nothing: the progress window
  // hands it back after every run.
  if (event->type() != QEvent::WindowStateChange || isMinimized()) return;
  if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) QueueRemovalQuestion(false);
}

void TFrmTarnvel::ShowHeldFiles() {
  if (!FrmGuardados) Application->CreateForm(FrmGuardados);
  FrmGuardados->Reload();
  FrmGuardados->show();
  FrmGuardados->raise();
  FrmGuardados->activateWindow();
}

void TFrmTarnvel::RefuseForMissingFolder(const QString& refusal, const char* result, bool hotFolder) {
  Tray->SetState(THotFolderState::WaitingForDisk);
  // Nothing else may land in the source meanwhile: the hot folder looks for
  // the folder itself and runs once it is back.
  if (hotFolder && !FFolderLook.isActive()) FFolderLook.start(FolderLookMs);
  if (hotFolder && !FFailureNotices.Due({W(refusal), SourceRoot, DestinationRoot})) return;
  RecordRefusal(result, hotFolder);
  Notify(refusal, hotFolder);
}

void TFrmTarnvel::RefuseForEmptySource(bool hotFolder) {
  if (hotFolder && !FEmptySourceNotices.Due({SourceRoot, DestinationRoot})) return;
  RecordRefusal("origem vazia", hotFolder);
  Notify(QStringLiteral("Sincronismo não iniciado: a pasta de origem está vazia e a pasta de destino não. "
                        "Nada foi apagado."),
         hotFolder);
}

void TFrmTarnvel::FormClose(QObject*) {
  // The runner, still pumping messages, sees its copy end and finishes the run.
  StopMirror();
}

namespace {

// An empty source (a card reader without its card, the mount point of a share
// that is not mounted) would have the mirror delete the whole destination.
bool EmptySourceWouldWipe(const WideString& commandLine) {
  return PurgesExtras(commandLine) && !FolderHoldsFiles(SourceRoot) && FolderHoldsFiles(DestinationRoot);
}

// Why a run may not start because a folder is missing; empty when both are there.
QString FolderRefusal() {
  for (const auto& [root, side] : {std::pair(&SourceRoot, "origem"), std::pair(&DestinationRoot, "destino")}) {
    if (DirectoryExists(*root)) continue;
    QString text = QStringLiteral("Sincronismo não iniciado: a pasta de %1 não foi encontrada.").arg(side);
    if (!root->empty()) text += QStringLiteral("\n\n") + Q(*root);
    return text;
  }
  return {};
}

// Why a run may not start because a remembered disk is not there; empty when it may.
QString DiskRefusal() {
  if (!DiskConnected(SettingValue(u"ler", SourceDiskValueName, u""), SourceRoot))
    return QStringLiteral("Sincronismo não iniciado: o disco de origem não está conectado.");
  if (!DiskConnected(SettingValue(u"ler", DestinationDiskValueName, u""), DestinationRoot))
    return QStringLiteral("Sincronismo não iniciado: o disco de destino não está conectado.");
  return {};
}

}  // namespace

namespace {

// Whether the run may not start; a refusal is told as its kind is.
bool MirrorRefused(const WideString& commandLine, bool hotFolder) {
  // A folder on a disk that is unplugged is simply missing: told as the disk is.
  if (const QString refusal = FolderRefusal(); !refusal.isEmpty()) {
    FrmTarnvel->RefuseForMissingFolder(refusal, "pasta não encontrada", hotFolder);
    return true;
  }
  // A mirror between overlapping folders would copy the destination into
  // itself, or purge the source.
  if (FoldersOverlap(SourceRoot, DestinationRoot)) {
    FrmTarnvel->RecordRefusal("pastas sobrepostas", hotFolder);
    ShowOverlapNotice(hotFolder);
    return true;
  }
  // An unplugged disk leaves its bare mount-point folder: a mirror there
  // would fill the system's disk, hidden under the disk once it is back, or
  // take the empty folder for an emptied source.
  if (const QString refusal = DiskRefusal(); !refusal.isEmpty()) {
    FrmTarnvel->RefuseForMissingFolder(refusal, "disco não conectado", hotFolder);
    return true;
  }
  if (EmptySourceWouldWipe(commandLine)) {
    FrmTarnvel->RefuseForEmptySource(hotFolder);
    return true;
  }
  return false;
}

// The first measurement of a run, from which its speed is taken.
struct TMeasured {
  int64_t destination;
  std::chrono::steady_clock::time_point at;
};

// The file being copied and the copy's figures: the files its lines began, the
// bytes measured, and the pace of the destination's growth since first measured.
void ShowCopyProgress(const TCopyProgress& progress, const std::optional<MirrorSizes>& sizes,
                      const std::optional<TMeasured>& first) {
  QString figures;
  if (sizes && first) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first->at);
    const std::optional<TCopyPace> pace =
        CopyPace(sizes->destination - first->destination, sizes->source - sizes->destination, elapsed);
    figures = QString::fromStdString(CopyFigures(progress.FilesBegun(), sizes->destination, sizes->source, pace));
  }
  FrmRoboCopy->ShowCopy(Q(platform::ChildOutputText(progress.Current())), figures);
}

// The wait loop: the gauge follows the copy while the windows stay alive,
// until the child ends.
void FollowMirror(platform::ChildProcess& child, MirrorMeter& meter, const TCopyProgress& progress) {
  std::optional<TMeasured> first;
  // Handlers that run nested in ProcessMessages end at their own boundary,
  // so nothing here throws and the end steps are always reached.
  while (!child.Wait(10)) {
    // Both roots read afresh: a folder changed meanwhile is measured from now on.
    meter.SetRoots(SourceRoot, DestinationRoot);
    const std::optional<MirrorSizes> sizes = meter.Latest();
    if (sizes) FrmRoboCopy->GaugeEspelho->SetProgress(MirrorPercentage(sizes->source, sizes->destination));
    if (sizes && !first) first = TMeasured{sizes->destination, std::chrono::steady_clock::now()};
    ShowCopyProgress(progress, sizes, first);
    FrmTarnvel->Tray->SetState(THotFolderState::Copying, FrmRoboCopy->GaugeEspelho->PercentDone());
    FrmRoboCopy->repaint();
    Application->ProcessMessages();
  }
}

// The copy started; a copy that could not start leaves no progress window standing.
platform::ChildProcess StartShownMirror(const WideString& commandLine, TMirrorFailures& failures) {
  try {
    return StartMirror(commandLine, [&failures](std::string_view bytes) { failures.Feed(bytes); });
  } catch (...) {
    FrmRoboCopy->close();
    throw;
  }
}

void RecordMirror(TRunRecord& record, const WideString& commandLine, const platform::ChildEnd& end,
                  const TMirrorFailures& failures, const TMirrorSummary& summary,
                  std::chrono::steady_clock::time_point started) {
  record.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  record.End = end;
  record.Stopped = MirrorStopRequested;
  record.Purges = PurgesExtras(commandLine);
  if (summary.Complete()) record.Summary = summary;
  record.FailureLines = failures.Count(false) + failures.Count(true);
  for (const TMirrorFailures::Line& line : failures.Lines()) record.Failures.push_back(line.text);
  RecordRun(record);
}

}  // namespace

void TFrmTarnvel::LookForFolders() {
  if (!CHKHotFolderOrigem->isChecked()) {
    FFolderLook.stop();
    return;
  }
  if (!FolderRefusal().isEmpty() || !DiskRefusal().isEmpty()) return;
  FFolderLook.stop();
  // The run the refused one owed.
  MirrorPending = true;
  if (!MirrorRunning) QueuePendingMirror();
}

void ShowProgressWindow() {
  FrmRoboCopy->show();
  FrmRoboCopy->raise();
  // Drawn now, before the copy starts: a window mapped and left unpainted shows black.
  FrmRoboCopy->repaint();
}

void RunMirror(const WideString& commandLine, bool hotFolder) {
  if (MirrorRunning || MirrorRefused(commandLine, hotFolder)) return;
  ShowProgressWindow();
  const auto started = std::chrono::steady_clock::now();
  TRunRecord record{std::chrono::system_clock::now(), hotFolder, SourceRoot, DestinationRoot};
  TMirrorFailures failures;
  TMirrorSummary summary;
  TCopyProgress progress;
  failures.OnLine = [&summary, &progress, &record](std::string_view line) {
    summary.Line(line);
    progress.Line(line);
    record.Names.Line(line);
  };
  // The trees are walked on the meter's thread: walking them here would leave
  // the windows unanswered for two walks at a time. Started first: should its
  // thread fail, no copy runs and no run is marked as under way.
  MirrorMeter meter(SourceRoot, DestinationRoot);
  platform::ChildProcess child = StartShownMirror(commandLine, failures);
  MirrorRunning = true;
  MirrorStopRequested = false;
  MirrorPending = false;  // this run sees what the pending report saw
  MirrorChild = &child;
  FrmTarnvel->FSchedule.RunStarted(started);
  FollowMirror(child, meter, progress);
  meter.Stop();
  MirrorChild = nullptr;
  const platform::ChildEnd end = child.End();
  child.Close();
  FrmRoboCopy->GaugeEspelho->SetProgress(0);
  FrmRoboCopy->ShowCopy({}, {});
  MirrorRunning = false;
  FrmRoboCopy->close();
  // The destination may have gone during the run (its disk unplugged).
  if (DirectoryExists(W(FrmTarnvel->FileListBoxDestino->Directory()))) FrmTarnvel->FileListBoxDestino->Update();
  failures.Finish();
  RecordMirror(record, commandLine, end, failures, summary, started);
  FrmTarnvel->ShowLastRun(RunEntryOf(record));
  FrmTarnvel->MirrorEnded(end, failures, hotFolder);
}

void ShowOverlapNotice(bool hotFolder) {
  FrmTarnvel->Notify(QStringLiteral("Sincronismo não iniciado: a pasta de origem e a pasta de destino são a mesma "
                                    "pasta, ou uma está dentro da outra.\n\nOrigem: %1\nDestino: %2")
                         .arg(Q(SourceRoot), Q(DestinationRoot)),
                     hotFolder);
}
