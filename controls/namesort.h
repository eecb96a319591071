// The order in which the folder views list names: as people sort them.
#pragma once

#include <QStringList>

// Sorts names in the user's locale, ignoring letter case, with the digits in
// a name taken as numbers: "NEW_2" before "NEW_10", "Áudio" before "Still".
// Equal names keep their order.
void SortNames(QStringList& names);
