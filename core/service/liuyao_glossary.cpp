/*
 * Turns one line of a hexagram table into the terms a glossary can explain. The line text is cut
 * at fixed positions and checked, then the trigram pair and line number lead through liuyaoNaJia()
 * to a stem-branch and through nayinOf() to its nayin. Line numbers run from 1 at the bottom to 6
 * at the top, whereas codes and trigram pairs put the upper part first. Input of the wrong shape
 * gives an empty result, not an exception.
 */
#include "service/liuyao_glossary.h"

#include <QStringList>
#include <array>

#include "calendar/util/lunar_util.h"
#include "utils/ganzhi_internal.h"
#include "utils/nadizhi_peiliuqin.h"
#include "utils/nayin.h"

namespace qiwu::liuyao_glossary {

using namespace Qt::Literals::StringLiterals;

namespace {

// The views point at string literals, so they stay valid for the whole run.
struct Trigram {
    QStringView code;  // three lines, top first
    QStringView name;
    QStringView innerStem;
    QStringView outerStem;
};

// 乾 and 坤 take different stems inside and outside (甲/壬, 乙/癸); the other
// six keep one stem in both places.
constexpr std::array<Trigram, 8> kTrigrams{{
    {u"111", u"乾", u"甲", u"壬"},
    {u"000", u"坤", u"乙", u"癸"},
    {u"001", u"震", u"庚", u"庚"},
    {u"110", u"巽", u"辛", u"辛"},
    {u"010", u"坎", u"戊", u"戊"},
    {u"101", u"离", u"己", u"己"},
    {u"100", u"艮", u"丙", u"丙"},
    {u"011", u"兑", u"丁", u"丁"},
}};

// The pointer leads into the constant table, so nobody frees it; null means an unknown name.
const Trigram* trigramByName(QStringView name) {
    for (const Trigram& t : kTrigrams) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

const Trigram* trigramByCode(QStringView code) {
    for (const Trigram& t : kTrigrams) {
        if (t.code == code) return &t;
    }
    return nullptr;
}

constexpr std::array<QStringView, 5> kRelatives{u"兄弟", u"子孙", u"妻财", u"官鬼", u"父母"};
constexpr QStringView kElements = u"木火土金水";

}  // namespace

// The length check must come first, because first(3) and last(3) need at least three characters.
// "111011" splits into 111 and 011 and gives "乾兑".
QString liuyaoOuterInner(const QString& code) {
    if (code.size() != 6) return {};
    const Trigram* upper = trigramByCode(QStringView(code).first(3));
    const Trigram* lower = trigramByCode(QStringView(code).last(3));
    if (!upper || !lower) return {};
    return upper->name.toString() + lower->name.toString();
}

QString liuyaoNaJia(const QString& trigramPair, int line) {
    if (trigramPair.size() != 2 || line < 1 || line > 6) return {};
    const bool outer = line >= 4;
    const Trigram* trigram = trigramByName(QStringView(trigramPair).sliced(outer ? 0 : 1, 1));
    if (!trigram) return {};
    const QString branch = nadizhi_peiliuqin::getNaDiZhi(trigram->name, line).left(1);
    return (outer ? trigram->outerStem : trigram->innerStem).toString() + branch;
}

QString nayinOf(const QString& stemBranch) {
    return nayin::fixNaYin(calendar::LunarUtil::naYinTable().value(stemBranch));
}

QString linePositionName(int line) {
    static const QStringList kNames{u"初爻"_s, u"二爻"_s, u"三爻"_s, u"四爻"_s, u"五爻"_s, u"六爻"_s};
    return line >= 1 && line <= 6 ? kNames[line - 1] : QString();
}

QList<GlossaryTerm> liuyaoLineGlossaryTerms(const QString& lineText, const QString& trigramPair, int line,
                                            bool changed, bool hidden) {
    // Four characters are expected: 妻财寅木 is cut into 妻财, 寅 and 木. The cuts below rely on this
    // length.
    if (lineText.size() != 4 || line < 1 || line > 6) return {};
    const QStringView relative = QStringView(lineText).first(2);
    const QString branch = lineText.mid(2, 1);
    const QString element = lineText.mid(3, 1);
    // All three parts must be known values; one unknown part drops the whole line, so no partial
    // list is returned.
    if (std::find(kRelatives.begin(), kRelatives.end(), relative) == kRelatives.end() ||
        ganzhi_internal::branchIndex(branch) < 0 || !kElements.contains(element)) {
        return {};
    }

    QList<GlossaryTerm> terms;
    terms.append({chart_glossary::kLiuqin, relative.toString(), std::nullopt, QString()});
    terms.append({chart_glossary::kDizhi, branch, std::nullopt, QString()});
    if (!changed) terms.append({chart_glossary::kWuxing, element, std::nullopt, QString()});
    const QString naJia = liuyaoNaJia(trigramPair, line);
    // The stem-branch is worked out apart from the text, so it is used only when its branch is the
    // one the text shows. A trigram pair that does not fit the line thus adds no nayin term. The
    // size test also covers the empty result of liuyaoNaJia().
    if (naJia.size() == 2 && naJia.mid(1) == branch) {
        const QString nayin = nayinOf(naJia);
        if (!nayin.isEmpty()) terms.append({chart_glossary::kNayin, nayin, naJia + nayin, QString()});
    }
    if (!hidden) terms.append({chart_glossary::kYaowei, linePositionName(line), std::nullopt, QString()});
    return terms;
}

QList<GlossaryTerm> liuyaoRoleGlossaryTerms(const QString& role, int line) {
    if ((role != u"世"_s && role != u"应"_s) || line < 1 || line > 6) return {};
    return {{chart_glossary::kYaowei, role + u"爻"_s, std::nullopt, QString()},
            {chart_glossary::kYaowei, linePositionName(line), std::nullopt, QString()}};
}

}  // namespace qiwu::liuyao_glossary
