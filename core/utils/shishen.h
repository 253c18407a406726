// Ten gods (十神): how the day stem sees another stem or a branch, with the
// one-character short forms the pillar view prints. 枭神 stands where other
// books write 偏印; wealth of the day stem's own polarity is 偏财, of the
// opposite polarity 正财.
//
// Thread: any. The tables are built once, on first use, and never change.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace qiwu::shishen {

// Day stem -> the ten gods of the stems 甲乙丙丁戊己庚辛壬癸, in that order.
const QMap<QString, QStringList>& heavenlyStemsTable();

// Day stem -> the ten gods of the branches 子丑寅卯辰巳午未申酉戌亥, in that
// order. A table of its own: it is not derived from the stem table through
// one hidden stem per branch.
const QMap<QString, QStringList>& earthlyBranchesTable();

// Ten god -> one-character short form (eleven entries; 偏印 and 枭神 are both 枭).
const QMap<QString, QString>& SHISHEN_SHORTS();

// The ten god of `stem` seen from `dayStem`; "" when the day stem is not one
// of the ten stems or `stem` is not a stem.
QString calculateShiShenGan(const QString& dayStem, const QString& stem);

// The ten god of `branch` seen from `dayStem`; "" when either is unknown.
QString calculateShiShenZhi(const QString& dayStem, const QString& branch);

// The short form of a ten god, or `god` itself when it has none.
QString getShishenShort(const QString& god);

}  // namespace qiwu::shishen
