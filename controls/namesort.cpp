#include "controls/namesort.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

void SortNames(QStringList& names) {
  // The "C" locale (none chosen) would compare code points: Portuguese
  // collation then, the program's language.
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::Portuguese, QLocale::Brazil);
  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
  std::stable_sort(names.begin(), names.end(),
                   [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
}
