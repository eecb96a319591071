#include "controls/itemdelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {

// Where an item's text goes: after its indent and its icon, to the item's right edge.
QRect TextRect(const QStyleOptionViewItem& opt, const QModelIndex& index, int defaultIndent) {
  const QVariant indent = index.data(TListItemDelegate::IndentRole);
  int x = opt.rect.left() + (indent.isValid() ? indent.toInt() : defaultIndent);
  const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
  if (!icon.isNull()) x += icon.availableSizes().value(0, QSize(16, 15)).width() + TListItemDelegate::IconGap;
  return QRect(x, opt.rect.top(), opt.rect.right() - x, opt.rect.height());
}

}  // namespace

QString TListItemDelegate::ShownText(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // A name too long for its line loses its middle, not its end: the
  // extension and the take number are what tell clips apart.
  return option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                       TextRect(option, index, FDefaultIndent).width());
}

void TListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // The selection and focus background in the look of the active style.
  opt.text.clear();
  opt.icon = QIcon();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

  const QRect textRect = TextRect(opt, index, FDefaultIndent);
  const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
  if (!icon.isNull()) {
    const QSize size = icon.availableSizes().value(0, QSize(16, 15));
    const int left = textRect.left() - IconGap - size.width();
    icon.paint(painter, QRect(QPoint(left, opt.rect.top() + (opt.rect.height() - size.height()) / 2), size));
  }
  const bool selected = opt.state & QStyle::State_Selected;
  const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                          : QPalette::Inactive;
  painter->save();
  painter->setFont(opt.font);
  painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ShownText(opt, index));
  painter->restore();
}

bool TListItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  // The whole name, where the line shows only part of it.
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString name = index.data(Qt::DisplayRole).toString();
  if (ShownText(opt, index) != name)
    QToolTip::showText(event->globalPos(), name, view);
  else
    QToolTip::hideText();
  return true;
}

QSize TListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // No wider than the list: a long name is elided, never scrolled to.
  Q_UNUSED(option);
  Q_UNUSED(index);
  return QSize(1, FItemHeight);
}
