// The type of one cast line and the rules that follow from it: which lines
// move, what a moving line changes into, and the hexagram codes of a cast.
//
// Thread: any; pure functions.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace qiwu {

// Stored and transmitted by value name ("shaoyin" …); the declaration order
// is part of no stored form.
enum class YaoType {
    shaoyin,   // yin, still
    shaoyang,  // yang, still
    laoyang,   // yang, moving: becomes yin
    laoyin,    // yin, moving: becomes yang
};

// "shaoyin", "shaoyang", "laoyang" or "laoyin".
QString yaoTypeName(YaoType type);
// The type of a value name, matched exactly; none for anything else.
std::optional<YaoType> yaoTypeFromName(QStringView name);

// The type of a line from the number of yang faces among its three coins:
// 0 laoyin, 1 shaoyang, 2 shaoyin, 3 laoyang; none outside 0 to 3.
std::optional<YaoType> yaoTypeFromYangCount(int yangFaces);

// The reverse: shaoyin 2, shaoyang 1, laoyang 3, laoyin 0.
int yangCountOf(YaoType type);

// The type a tap on a line bar steps to: shaoyin → shaoyang → laoyang →
// laoyin → shaoyin.
YaoType nextYaoType(YaoType type);

bool isYang(YaoType type);
bool isMoving(YaoType type);
// What the line becomes in the changed hexagram: laoyang gives shaoyin,
// laoyin shaoyang; a still line stays as it is.
YaoType changedYaoType(YaoType type);

// The hexagram code of lines listed top line first: "1" for a yang line,
// "0" for a yin one, in list order.
QString guaCode(const QList<YaoType>& topFirst);
// The code of the changed hexagram, or none when no line moves.
std::optional<QString> changedGuaCode(const QList<YaoType>& topFirst);

}  // namespace qiwu
