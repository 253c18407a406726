/*
 * Turns a hexagram line into text by two table lookups: trigram and position give the branch with
 * its element, then that element against a palace element gives the relative put in front. Main
 * and changed hexagrams share the same helpers and differ in whose trigrams are read. Hidden lines
 * come from running that path on a hexagram and on its palace's pure one, then comparing.
 */
#include "utils/nadizhi_peiliuqin.h"

#include "utils/gua_errors.h"
#include "utils/gua_repository.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::nadizhi_peiliuqin {
namespace {

struct NaJiaRow {
    QStringView trigram;
    std::array<QStringView, 6> lines;  // lines 1 to 6
};

// Inner trigram lines come from the first three entries, outer from the last
// three; 乾 and 震 share one row of branches, which is why both begin at 子.
constexpr std::array<NaJiaRow, 8> kHexagramMap{{
    {u"乾", {u"子水", u"寅木", u"辰土", u"午火", u"申金", u"戌土"}},
    {u"坎", {u"寅木", u"辰土", u"午火", u"申金", u"戌土", u"子水"}},
    {u"艮", {u"辰土", u"午火", u"申金", u"戌土", u"子水", u"寅木"}},
    {u"震", {u"子水", u"寅木", u"辰土", u"午火", u"申金", u"戌土"}},
    {u"巽", {u"丑土", u"亥水", u"酉金", u"未土", u"巳火", u"卯木"}},
    {u"离", {u"卯木", u"丑土", u"亥水", u"酉金", u"未土", u"巳火"}},
    {u"坤", {u"未土", u"巳火", u"卯木", u"丑土", u"亥水", u"酉金"}},
    {u"兑", {u"巳火", u"卯木", u"丑土", u"亥水", u"酉金", u"未土"}},
}};

// The position of a character here indexes both axes of kLiuQin, so a new order needs the table's
// rows and columns moved too.
constexpr QStringView kElements = u"金木水火土";

// Row: palace element; column: line element, both in the order of kElements.
constexpr std::array<std::array<QStringView, 5>, 5> kLiuQin{{
    {u"兄弟", u"妻财", u"子孙", u"官鬼", u"父母"},  // 金
    {u"官鬼", u"兄弟", u"父母", u"子孙", u"妻财"},  // 木
    {u"父母", u"子孙", u"兄弟", u"妻财", u"官鬼"},  // 水
    {u"妻财", u"父母", u"官鬼", u"兄弟", u"子孙"},  // 火
    {u"子孙", u"官鬼", u"妻财", u"父母", u"兄弟"},  // 土
}};

int elementIndex(QStringView element) {
    // Guards front(), which needs a non-empty view; an unknown single character gets -1 from
    // indexOf.
    if (element.size() != 1) return -1;
    return static_cast<int>(kElements.indexOf(element.front()));
}

// Branch and element of line `position` of a hexagram with these trigrams.
QString lineNaJia(const QString& trigrams, int position) {
    if (trigrams.size() != 2) {
        throw GuaArgumentError(u"Hexagram trigrams must be two characters: "_s + trigrams);
    }
    const QStringView trigram = QStringView(trigrams).sliced(position >= 4 ? 0 : 1, 1);
    return getNaDiZhi(trigram, position);
}

QString lineText(const QString& trigrams, const QString& palaceElement, int position) {
    const QString naJia = lineNaJia(trigrams, position);
    // The second character is the element: 寅木 gives 木, and under palace 金 row 0, column 1 yields
    // 妻财寅木.
    return getLiuQin(palaceElement, QStringView(naJia).sliced(1, 1)) + naJia;
}

}  // namespace

QString getNaDiZhi(QStringView trigram, int position) {
    if (position < 1 || position > 6) throw GuaArgumentError(u"Yao index must be between 1 and 6"_s);
    for (const NaJiaRow& row : kHexagramMap) {
        if (row.trigram == trigram) return row.lines[static_cast<size_t>(position - 1)].toString();
    }
    return u"Invalid Gua"_s;
}

QString getLiuQin(QStringView palaceElement, QStringView lineElement) {
    const int palace = elementIndex(palaceElement);
    const int line = elementIndex(lineElement);
    if (palace < 0 || line < 0) return u"未知"_s;
    return kLiuQin[static_cast<size_t>(palace)][static_cast<size_t>(line)].toString();
}

QString getZhuGuaDiZhiLiuQin(const Gua& gua, int position) {
    return lineText(gua.trigrams, gua.element, position);
}

QString getBianGuaDiZhiLiuQin(const Gua& main, const Gua& changed, int position) {
    return lineText(changed.trigrams, main.element, position);
}

std::map<int, QString> getZangFu(const Gua& gua) {
    // Comes before the static lookup so that the table is loaded by then.
    GuaRepository::getInstance();
    const Gua* pure = GuaRepository::getGuaByName(gua.palace);
    if (!pure) throw GuaTableError(u"Hexagram table has no pure hexagram for palace "_s + gua.palace);
    std::map<int, QString> hidden;
    for (int p = 1; p <= 6; ++p) {
        const QString own = getZhuGuaDiZhiLiuQin(gua, p);
        const QString head = getZhuGuaDiZhiLiuQin(*pure, p);
        if (own != head) hidden.emplace(p, head);
    }
    return hidden;
}

}  // namespace qiwu::nadizhi_peiliuqin
