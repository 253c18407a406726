/*
 * Converts line types to and from names and coin counts, and derives hexagram codes from them. The
 * changed code reuses the plain one: each line is first mapped to what it becomes, then the new
 * list is encoded.
 */
#include "model/yao_type.h"

#include <array>

namespace qiwu {
namespace {

// Indexed by the enum's numeric value in both directions, so the order here must match the
// declaration order of YaoType.
constexpr std::array<QStringView, 4> kNames{u"shaoyin", u"shaoyang", u"laoyang", u"laoyin"};

}  // namespace

QString yaoTypeName(YaoType type) { return kNames[static_cast<size_t>(type)].toString(); }

std::optional<YaoType> yaoTypeFromName(QStringView name) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<YaoType>(i);
    }
    return std::nullopt;
}

// Odd counts are yang and even ones yin; three equal faces (0 or 3) make the line moving.
std::optional<YaoType> yaoTypeFromYangCount(int yangFaces) {
    switch (yangFaces) {
        case 0: return YaoType::laoyin;
        case 1: return YaoType::shaoyang;
        case 2: return YaoType::shaoyin;
        case 3: return YaoType::laoyang;
        default: return std::nullopt;
    }
}

int yangCountOf(YaoType type) {
    switch (type) {
        case YaoType::laoyin: return 0;
        case YaoType::shaoyang: return 1;
        case YaoType::shaoyin: return 2;
        case YaoType::laoyang: return 3;
    }
    // Reached only by a value outside the four enumerators.
    return 2;
}

YaoType nextYaoType(YaoType type) {
    switch (type) {
        case YaoType::shaoyin: return YaoType::shaoyang;
        case YaoType::shaoyang: return YaoType::laoyang;
        case YaoType::laoyang: return YaoType::laoyin;
        case YaoType::laoyin: return YaoType::shaoyin;
    }
    return YaoType::shaoyin;
}

bool isYang(YaoType type) { return type == YaoType::shaoyang || type == YaoType::laoyang; }

bool isMoving(YaoType type) { return type == YaoType::laoyang || type == YaoType::laoyin; }

YaoType changedYaoType(YaoType type) {
    switch (type) {
        case YaoType::laoyang: return YaoType::shaoyin;
        case YaoType::laoyin: return YaoType::shaoyang;
        default: return type;
    }
}

QString guaCode(const QList<YaoType>& topFirst) {
    QString code;
    code.reserve(topFirst.size());
    for (YaoType t : topFirst) code.append(isYang(t) ? u'1' : u'0');
    return code;
}

// Laoyang, shaoyin, laoyin encode as "100" and change to "001". An empty list has no moving line,
// so it gives none.
std::optional<QString> changedGuaCode(const QList<YaoType>& topFirst) {
    bool moves = false;
    QList<YaoType> changed;
    changed.reserve(topFirst.size());
    for (YaoType t : topFirst) {
        moves = moves || isMoving(t);
        changed.append(changedYaoType(t));
    }
    if (!moves) return std::nullopt;
    return guaCode(changed);
}

}  // namespace qiwu
