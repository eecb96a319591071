/*
 * Builds the "Arquivos guardados" window in code and wires its buttons and day counter. Reload
 * takes the destination once, fills one line per held run with the run's stamp stored in the
 * line's data, sums the totals and reads the day setting; the buttons then act on that destination
 * and the selected stamp. Restoring and deleting are refused while a mirror runs and reload the
 * list afterwards, so it shows what is left. FrmGuardados stays null until the window is created.
 */
#include "forms/UFrmGuardados.h"

#include <QDate>
#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QUrl>
#include <QVBoxLayout>

#include "forms/UFrmTarnvel.h"
#include "funcoes/heldfiles.h"
#include "funcoes/removalguard.h"
#include "funcoes/runhistory.h"
#include "toolkit/application.h"
#include "toolkit/handlers.h"

TFrmGuardados* FrmGuardados = nullptr;

namespace {

// Report lines shown after a restore; the rest are counted.
constexpr size_t ReportLines = 20;
// The run's stamp, kept with its line.
constexpr int StampRole = Qt::UserRole;

// WideString is handed to Qt as UTF-16 text.
QString Q(const WideString& text) { return QString::fromStdU16String(text); }

QString Size(int64_t bytes) { return QString::fromStdString(HumanSize(bytes)); }

// Sub-second parts are dropped; the date is shown in local time as day/month/year.
QString LocalDate(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // Kept from becoming the default button, so Enter does not press it.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TFrmGuardados::TFrmGuardados(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("FrmGuardados"));
  setWindowTitle(QStringLiteral("Arquivos guardados"));
  resize(560, 380);
  LblDestino = new QLabel(this);
  LblDestino->setObjectName(QStringLiteral("LblDestino"));
  ListaGuardados = new QTreeWidget(this);
  ListaGuardados->setObjectName(QStringLiteral("ListaGuardados"));
  ListaGuardados->setHeaderLabels({QStringLiteral("Data"), QStringLiteral("Arquivos"), QStringLiteral("Tamanho")});
  ListaGuardados->setRootIsDecorated(false);
  ListaGuardados->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  BtAbrirPasta = MakeButton(this, QStringLiteral("BtAbrirPasta"), QStringLiteral("Abrir pasta"));
  BtRestaurar = MakeButton(this, QStringLiteral("BtRestaurar"), QStringLiteral("Restaurar"));
  BtApagar = MakeButton(this, QStringLiteral("BtApagar"), QStringLiteral("Apagar"));
  LblTotal = new QLabel(this);
  LblTotal->setObjectName(QStringLiteral("LblTotal"));
  SpinDias = new QSpinBox(this);
  SpinDias->setObjectName(QStringLiteral("SpinDias"));
  // Zero is the lowest value and shows the special text in place of "0 dias".
  SpinDias->setRange(0, HeldDaysMax);
  SpinDias->setSuffix(QStringLiteral(" dias"));
  SpinDias->setSpecialValueText(QStringLiteral("não guardar"));
#ifdef _WIN32
  // The system's robocopy.exe removes at once; the days would change nothing.
  SpinDias->setEnabled(false);
  SpinDias->setToolTip(QStringLiteral("No Windows o robocopy.exe não guarda o que remove."));
#endif
  BtFechar = MakeButton(this, QStringLiteral("BtFechar"), QStringLiteral("Fechar"));

  auto* actions = new QHBoxLayout;
  for (QPushButton* button : {BtAbrirPasta, BtRestaurar, BtApagar}) actions->addWidget(button);
  actions->addStretch();
  auto* days = new QHBoxLayout;
  days->addWidget(LblTotal);
  days->addStretch();
  days->addWidget(new QLabel(QStringLiteral("Guardar por"), this));
  days->addWidget(SpinDias);
  days->addWidget(BtFechar);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LblDestino);
  layout->addWidget(ListaGuardados);
  layout->addLayout(actions);
  layout->addLayout(days);

  ConnectHandler(BtAbrirPasta, &QPushButton::clicked, this, &TFrmGuardados::BtAbrirPastaClick);
  ConnectHandler(BtRestaurar, &QPushButton::clicked, this, &TFrmGuardados::BtRestaurarClick);
  ConnectHandler(BtApagar, &QPushButton::clicked, this, &TFrmGuardados::BtApagarClick);
  // Reload blocks this signal while it sets the value, so a value read from the store is not
  // written straight back.
  ConnectHandler(SpinDias, &QSpinBox::valueChanged, this, &TFrmGuardados::SpinDiasChange);
  // A lambda, as SelectionChanged is private and takes no sender.
  connect(ListaGuardados, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(BtFechar, &QPushButton::clicked, this, &QWidget::close);
}

void TFrmGuardados::Reload() {
  // Taken once here, so every button acts on the destination that was listed.
  FDestination = DestinationRoot;
  LblDestino->setText(QStringLiteral("Destino: %1").arg(Q(FDestination)));
  ListaGuardados->clear();
  int64_t files = 0, bytes = 0;
  // Each line keeps its run's stamp under StampRole; SelectedStamp and BtApagarClick read it back.
  for (const THeldRun& run : ListHeldRuns(FDestination)) {
    auto* item = new QTreeWidgetItem(ListaGuardados, {LocalDate(run.Time), Q(GroupedCount(run.Files)), Size(run.Bytes)});
    item->setData(0, StampRole, Q(run.Stamp));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    files += run.Files;
    bytes += run.Bytes;
  }
  // The totals add up every run listed above.
  LblTotal->setText(QStringLiteral("Total guardado: %1 arquivos, %2").arg(Q(GroupedCount(files)), Size(bytes)));
  // Read with the runs: the store may have changed since the window was made.
  const QSignalBlocker quiet(SpinDias);
  SpinDias->setValue(HeldDays());
  // clear() dropped the selection, so this disables the buttons that need one.
  SelectionChanged();
}

WideString TFrmGuardados::SelectedStamp() const {
  const QList<QTreeWidgetItem*> selected = ListaGuardados->selectedItems();
  // Only the first selected line counts.
  return selected.isEmpty() ? WideString() : selected.first()->data(0, StampRole).toString().toStdU16String();
}

void TFrmGuardados::SelectionChanged() {
  // A line whose stamp is empty counts as no selection.
  const bool chosen = !SelectedStamp().empty();
  BtRestaurar->setEnabled(chosen);
  BtApagar->setEnabled(chosen);
}

bool TFrmGuardados::RefusedDuringMirror() {
  if (!MirrorRunning) return false;
  ShowMessage(QStringLiteral("Aguarde o fim da sincronização: ela está escrevendo no destino."));
  return true;
}

void TFrmGuardados::BtAbrirPastaClick(QObject*) {
  const WideString stamp = SelectedStamp();
  // With no selection the held folder itself is opened; with one, the run's subfolder beneath it.
  const WideString folder = stamp.empty() ? HeldFolder(FDestination) : HeldFolder(FDestination) + PathDelim + stamp;
  if (!DirectoryExists(folder)) {
    ShowMessage(QStringLiteral("Não há arquivos guardados neste destino.\n\n%1").arg(Q(folder)));
    return;
  }
  // openUrl returns false when no program handles the folder.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder))))
    ShowMessage(QStringLiteral("Não foi possível abrir a pasta: nenhum gerenciador de arquivos está configurado.\n\n%1")
                    .arg(Q(folder)));
}

void TFrmGuardados::BtRestaurarClick(QObject*) {
  const WideString stamp = SelectedStamp();
  if (stamp.empty() || RefusedDuringMirror()) return;
  // Today's date in ISO form (yyyy-MM-dd) goes with the restore.
  const WideString today = QDate::currentDate().toString(Qt::ISODate).toStdU16String();
  const std::vector<TRestoredFile> report = RestoreHeldRun(FDestination, stamp, today);
  // Reloaded before the report, so the list already shows what is left.
  Reload();
  // The main window's destination list is refreshed only when that window exists and its folder
  // still does.
  if (FrmTarnvel && DirectoryExists(FrmTarnvel->FileListBoxDestino->Directory().toStdU16String()))
    FrmTarnvel->FileListBoxDestino->Update();
  // At most ReportLines lines of the report are shown; the rest are counted.
  ShowMessage(Q(RestoreReportText(report, ReportLines)));
}

void TFrmGuardados::BtApagarClick(QObject*) {
  // The line itself is read, as the question quotes its file count and date.
  const QList<QTreeWidgetItem*> selected = ListaGuardados->selectedItems();
  if (selected.isEmpty() || RefusedDuringMirror()) return;
  const QTreeWidgetItem* item = selected.first();
  const WideString stamp = item->data(0, StampRole).toString().toStdU16String();
  if (!AskYesNo(QStringLiteral("Apagar os %1 arquivos guardados em %2? Eles não poderão ser recuperados.")
                    .arg(item->text(1), item->text(0))))
    return;
  // The list is reloaded even when deleting failed, so a partial deletion shows.
  const bool deleted = DeleteHeldRun(FDestination, stamp);
  Reload();
  if (!deleted) ShowMessage(QStringLiteral("Nem todos os arquivos guardados puderam ser apagados."));
}

// Every change of value is stored at once.
void TFrmGuardados::SpinDiasChange(QObject*) { SetHeldDays(SpinDias->value()); }
