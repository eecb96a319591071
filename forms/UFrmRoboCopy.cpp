#include "forms/UFrmRoboCopy.h"

#include <QKeyEvent>
#include <QShowEvent>

#include "funcoes/funcoes.h"
#include "funcoes/runner.h"
#include "toolkit/application.h"
#include "toolkit/handlers.h"
#include "toolkit/layout.h"

TFrmRoboCopy* FrmRoboCopy = nullptr;

TFrmRoboCopy::TFrmRoboCopy(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("FrmRoboCopy"));
  setWindowTitle(QStringLiteral("Sincronismo da redundancia de arquivos"));
  // A fixed dialog with a caption and no border icons: no system menu, no
  // minimise, maximise or close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(622, 153);
  const QFont font = PixelFont(QStringLiteral("Tahoma"), 11);
  setFont(font);

  BtInterromper = MakeButton(this, QStringLiteral("BtInterromper"), QStringLiteral("Interromper Processo"), font,
                             {14, 108, 297, 41});
  Button2 = MakeButton(this, QStringLiteral("Button2"), QStringLiteral("Fechar"), font, {317, 108, 297, 41});
  LabelProgress = MakeControl<QLabel>(this, QStringLiteral("LabelProgress"), PixelFont(QStringLiteral("Tahoma"), 19),
                                      {104, 41, 430, 23});
  // Two lines between the wait line and the buttons, the width of the window.
  LabelArquivo = MakeControl<QLabel>(this, QStringLiteral("LabelArquivo"), font, {14, 70, 594, 16});
  LabelDetalhes = MakeControl<QLabel>(this, QStringLiteral("LabelDetalhes"), font, {14, 88, 594, 16});
  LabelProgress->setText(QStringLiteral("Aguarde a conclusão do processo de sincronismo..."));
  // Sized to its line (430 by 23 in Tahoma), so a substitute font cuts nothing off.
  LabelProgress->adjustSize();
  // Along the top edge, the full width of the window (which never resizes).
  GaugeEspelho = MakeControl<TGauge>(this, QStringLiteral("GaugeEspelho"), font, {0, 0, 622, 35});
  GaugeEspelho->SetKind(gkVerticalBar);
  GaugeEspelho->SetBackColor(QColor(16, 18, 20));
  // The bar in the theme's highlight colour: black on this near-black
  // background left only the percentage to read. Made light enough that the
  // percentage, black over it, reads at 7:1: at 4.9:1 the smoothed edges of
  // its small digits fell below 4.5.
  const QColor bar = VisibleOn(palette().color(QPalette::Highlight), GaugeEspelho->BackColor());
  GaugeEspelho->SetForeColor(VisibleOn(bar, Qt::black, 7.0));
  GaugeEspelho->SetProgress(33);

  setTabOrder(BtInterromper, Button2);
  ConnectHandler(BtInterromper, &QPushButton::clicked, this, &TFrmRoboCopy::BtInterromperClick);
  ConnectHandler(Button2, &QPushButton::clicked, this, &TFrmRoboCopy::Button2Click);
}

void TFrmRoboCopy::ShowCopy(const QString& file, const QString& figures) {
  const QString shown = file.isEmpty() ? QString() : QStringLiteral("Copiando: ") + file;
  LabelArquivo->setText(QFontMetrics(LabelArquivo->font()).elidedText(shown, Qt::ElideMiddle, LabelArquivo->width()));
  LabelArquivo->setToolTip(LabelArquivo->text() == shown ? QString() : shown);
  LabelDetalhes->setText(figures);
}

void TFrmRoboCopy::BtInterromperClick(QObject*) {
  StopMirror();
  close();
}

void TFrmRoboCopy::Button2Click(QObject*) { close(); }

void TFrmRoboCopy::showEvent(QShowEvent* event) {
  // Centred over the main window each time the program shows it; a window
  // restored by the system stays where it was.
  const QWidget* main = Application ? Application->MainForm() : nullptr;
  if (!event->spontaneous() && main && main != this) {
    QRect place(QPoint(), frameGeometry().size());
    place.moveCenter(main->frameGeometry().center());
    move(place.topLeft());
  }
  // The focus starts on "Fechar": a space or Enter meant for another window
  // then only hides this one, and never ends a copy the user wanted.
  Button2->setFocus();
  TForm::showEvent(event);
}

void TFrmRoboCopy::keyPressEvent(QKeyEvent* event) {
  // Escape hides the window as "Fechar" does; the copy goes on.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    Button2->click();
    return;
  }
  TForm::keyPressEvent(event);
}
