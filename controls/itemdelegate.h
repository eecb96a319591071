// Draws the items of the folder views: an optional icon, then the text, at the
// item's own indent, one fixed height per item; a name too long for the list
// is elided in the middle and shown whole in a tooltip.
#pragma once

#include <QStyledItemDelegate>

class TListItemDelegate : public QStyledItemDelegate {
 public:
  // Item data: the left indent in pixels.
  static constexpr int IndentRole = Qt::UserRole + 1;
  // Gap between the icon and the text.
  static constexpr int IconGap = 4;

  TListItemDelegate(int itemHeight, int defaultIndent, QObject* parent)
      : QStyledItemDelegate(parent), FItemHeight(itemHeight), FDefaultIndent(defaultIndent) {}
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int height) { FItemHeight = height; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // A tooltip with the whole name over an item whose name is elided.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The item's text as drawn: elided in the middle when it does not fit.
  QString ShownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;

 private:
  int FItemHeight;
  int FDefaultIndent;
};
