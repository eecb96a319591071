/*
 * Builds the history window, which shows each recorded sync run as HTML. Reload reads the log file
 * with ".1" appended and then the current log, joins their texts, parses them into runs and
 * renders each one through RunHtml. Every text taken from the log is HTML-escaped, and each list
 * of failures or names stops at NamesShown lines with the rest counted. ShowHistory creates the
 * window on first use and reloads it each time it is shown.
 */
#include "forms/UFrmHistorico.h"

#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "funcoes/failuresummary.h"
#include "funcoes/runhistory.h"
#include "platform/text.h"
#include "toolkit/application.h"
#include "toolkit/handlers.h"
#include "toolkit/history.h"
#include "toolkit/layout.h"

TFrmHistorico* FrmHistorico = nullptr;

namespace {

// Failure lines and names shown per run at most; the rest are counted.
constexpr size_t NamesShown = 1000;

// Escaped, so names holding "<" or "&" show as written.
QString Html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

QString Counts(const TRunEntry& run) {
  // A refused run is told first: it never started, so it has no counts.
  if (!run.Refusal.empty()) return QStringLiteral("não iniciado: nada foi copiado nem apagado");
  // A run without a copied count has no summary to show.
  if (!run.FilesCopied) return QStringLiteral("sem resumo do programa de cópia");
  QString counts = QStringLiteral("%1 arquivo(s) copiado(s), %2; %3 removido(s)")
                       .arg(*run.FilesCopied)
                       .arg(QString::fromStdString(HumanSize(run.BytesCopied.value_or(0))))
                       .arg(run.Extras.value_or(0));
  // Failures are named only when there were some.
  if (run.Failed.value_or(0) > 0) counts += QStringLiteral("; %1 falha(s)").arg(*run.Failed);
  return counts;
}

// The failure lines in Portuguese, each with its raw line beneath, then how many more.
QString FailureLines(const TRunEntry& run) {
  QString html;
  for (size_t i = 0; i < run.Failures.size() && i < NamesShown; ++i) {
    const std::string& raw = run.Failures[i];
    // FailureSummary's Portuguese reading; the raw line is added beneath only when it differs.
    const WideString said = FailureSummary(platform::FromUtf8(raw));
    html += QStringLiteral("<li>%1").arg(QString::fromStdU16String(said).toHtmlEscaped());
    if (said != platform::FromUtf8(raw)) html += QStringLiteral("<br><small>%1</small>").arg(Html(raw));
    html += QStringLiteral("</li>");
  }
  // Example: 1500 failure lines with 1200 kept gives 1000 shown and "e mais 500".
  const int64_t more = run.FailureLines - int64_t(std::min(run.Failures.size(), NamesShown));
  if (more > 0) html += QStringLiteral("<li>e mais %1</li>").arg(more);
  // No list at all when there are no failures.
  return html.isEmpty() ? html : QStringLiteral("<ul>") + html + QStringLiteral("</ul>");
}

// The files a run removed or held: how many and their size, their names, then how many more.
QString NameList(const QString& title, const TNamedFiles& files, const std::string& where) {
  // Nothing at all for a run that removed or held no files.
  if (files.Count == 0) return {};
  QString html = QStringLiteral("<p>%1: %2 arquivo(s), %3%4</p><ul>")
                     .arg(title)
                     .arg(files.Count)
                     .arg(Html(HumanSize(files.Bytes)))
                     .arg(where.empty() ? QString() : QStringLiteral(" em ") + Html(where));
  for (size_t i = 0; i < files.Names.size() && i < NamesShown; ++i)
    html += QStringLiteral("<li>%1</li>").arg(Html(files.Names[i]));
  const int64_t more = files.Count - int64_t(std::min(files.Names.size(), NamesShown));
  if (more > 0) html += QStringLiteral("<li>e mais %1</li>").arg(more);
  return html + QStringLiteral("</ul>");
}

QString RunHtml(const TRunEntry& run) {
  QString held = NameList(QStringLiteral("Guardados"), run.Held, run.HeldFolder);
  // Each older held run removed during this run gets its own line.
  for (const std::string& old : run.HeldRunsRemoved)
    held += QStringLiteral("<p>Guarda antiga removida: %1</p>").arg(Html(old));
  // A bold line of start, trigger and result, then source to destination, the counts and the
  // failures, followed by the removed and held lists.
  return QStringLiteral("<p><b>%1 · %2 · %3</b><br>%4 → %5<br>%6</p>%7")
             .arg(Html(run.Start), Html(run.Trigger), Html(RunResult(run)), Html(run.Source), Html(run.Destination),
                  Counts(run), FailureLines(run)) +
         NameList(QStringLiteral("Apagados"), run.Removed, {}) + held;
}

std::string ReadLog(const QString& path) {
  QFile file(path);
  // A missing or unreadable file gives an empty text, so an absent ".1" file adds nothing.
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

}  // namespace

TFrmHistorico::TFrmHistorico(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("FrmHistorico"));
  setWindowTitle(QStringLiteral("Histórico das sincronizações"));
  resize(720, 480);
  MemoHistorico = new QTextBrowser(this);
  MemoHistorico->setObjectName(QStringLiteral("MemoHistorico"));
  BtAbrirRegistro = new QPushButton(QStringLiteral("Abrir o arquivo de registro"), this);
  BtAbrirRegistro->setObjectName(QStringLiteral("BtAbrirRegistro"));
  BtAbrirRegistro->setAutoDefault(false);
  BtFechar = new QPushButton(QStringLiteral("Fechar"), this);
  BtFechar->setObjectName(QStringLiteral("BtFechar"));
  BtFechar->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BtAbrirRegistro);
  buttons->addStretch();
  buttons->addWidget(BtFechar);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MemoHistorico);
  layout->addLayout(buttons);
  ConnectHandler(BtAbrirRegistro, &QPushButton::clicked, this, &TFrmHistorico::BtAbrirRegistroClick);
  connect(BtFechar, &QPushButton::clicked, this, &QWidget::close);
}

void TFrmHistorico::Reload() {
  const QString log = RunLogPath();
  const std::vector<TRunEntry> runs = ParseRunLog(ReadLog(log + QStringLiteral(".1")) + ReadLog(log));
  QString html;
  for (const TRunEntry& run : runs) html += RunHtml(run);
  // With no runs, a single notice takes the place of the list.
  if (runs.empty()) html = QStringLiteral("<p>Nenhuma sincronização registrada ainda.</p>");
  MemoHistorico->setHtml(html);
}

void TFrmHistorico::BtAbrirRegistroClick(QObject*) {
  // OpenRunLog returns false when nothing can open the log; the path is shown so it can be found
  // by hand.
  if (!OpenRunLog())
    ShowMessage(QStringLiteral("Não foi possível abrir o arquivo de registro: nenhum programa para abri-lo está "
                               "configurado.\n\n%1")
                    .arg(RunLogPath()));
}

void ShowHistory() {
  // Created only the first time; later calls reuse the same window.
  if (!FrmHistorico) Application->CreateForm(FrmHistorico);
  // Reloaded on each showing, so runs logged since it was last open appear.
  FrmHistorico->Reload();
  FrmHistorico->show();
  // An already open window is brought to the front and given focus.
  FrmHistorico->raise();
  FrmHistorico->activateWindow();
}
