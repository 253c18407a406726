/*
 * Maps branch characters to their hidden stems through one function-local table. Single lookups
 * read that same table, so both entry points give the same stems in the same order.
 */
#include "utils/cang_gan_calculator.h"

namespace qiwu::cang_gan_calculator {

using namespace Qt::Literals::StringLiterals;

const QMap<QString, QStringList>& hiddenStemsTable() {
    static const QMap<QString, QStringList> table{
        {u"子"_s, {u"癸"_s}},
        {u"丑"_s, {u"癸"_s, u"辛"_s, u"己"_s}},
        {u"寅"_s, {u"甲"_s, u"丙"_s, u"己"_s}},
        {u"卯"_s, {u"乙"_s}},
        {u"辰"_s, {u"癸"_s, u"乙"_s, u"戊"_s}},
        {u"巳"_s, {u"丙"_s, u"庚"_s, u"戊"_s}},
        {u"午"_s, {u"丁"_s}},
        {u"未"_s, {u"丁"_s, u"乙"_s, u"己"_s}},
        {u"申"_s, {u"庚"_s, u"壬"_s, u"己"_s}},
        {u"酉"_s, {u"辛"_s}},
        {u"戌"_s, {u"丁"_s, u"辛"_s, u"戊"_s}},
        {u"亥"_s, {u"壬"_s, u"甲"_s, u"戊"_s}},
    };
    return table;
}

// QMap::value gives an empty list for a missing key and inserts nothing.
QStringList getHiddenStems(const QString& branch) { return hiddenStemsTable().value(branch); }

}  // namespace qiwu::cang_gan_calculator
