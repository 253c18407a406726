// Hidden stems (藏干) of the twelve branches, in the order in which they are
// shown and counted everywhere: pillar rows, glossary terms and chart JSON.
//
// Thread: any. The table is built once, on first use, and never changes.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace qiwu::cang_gan_calculator {

// Branch -> its hidden stems, main stem first (子 has only 癸; 寅 has 甲 丙 己).
const QMap<QString, QStringList>& hiddenStemsTable();

// The hidden stems of `branch`; an empty list for anything that is not a branch.
QStringList getHiddenStems(const QString& branch);

}  // namespace qiwu::cang_gan_calculator
