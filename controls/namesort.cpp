#include "controls/namesort.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>
#include <vector>

namespace {

#ifndef Q_OS_WIN
// Each name's key made once: comparing names by the collator redoes the
// collation on both sides for every comparison, seconds for a folder of
// thousands of files that the hot folder lists again while it copies.
QStringList SortedByKeys(const QStringList& names, const QCollator& collator) {
  std::vector<QCollatorSortKey> keys;
  keys.reserve(static_cast<size_t>(names.size()));
  for (const QString& name : names) keys.push_back(collator.sortKey(name));
  std::vector<qsizetype> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0;
  });
  QStringList sorted;
  sorted.reserve(names.size());
  for (const qsizetype i : order) sorted.append(names[i]);
  return sorted;
}
#endif

}  // namespace

void SortNames(QStringList& names) {
  // The "C" locale (none chosen) would compare code points: Portuguese
  // collation then, the program's language.
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::Portuguese, QLocale::Brazil);
  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
#ifdef Q_OS_WIN
  // Qt's sort keys there leave numbers inside names as text (NEW_100 before
  // NEW_2): the names are compared two at a time.
  std::stable_sort(names.begin(), names.end(),
                   [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
#else
  names = SortedByKeys(names, collator);
#endif
}
