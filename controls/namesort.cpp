#include "controls/namesort.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>
#include <vector>

void SortNames(QStringList& names) {
  // The "C" locale (none chosen) would compare code points: Portuguese
  // collation then, the program's language.
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::Portuguese, QLocale::Brazil);
  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
  // Each name's key made once: comparing names by the collator redoes the
  // collation on both sides for every comparison, seconds for a folder of
  // thousands of files that the hot folder lists again while it copies.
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
  names = std::move(sorted);
}
