/*
 * Turns the stems and branches of a chart into lists of glossary terms, each word computed
 * relative to the day stem or looked up from the pair. The pillar list is built from the luck
 * list, with the hidden stems' terms spliced into its middle, so the order of the luck list
 * matters to both.
 */
#include "service/bazi_glossary.h"

#include "calendar/util/lunar_util.h"
#include "service/liuyao_glossary.h"
#include "utils/cang_gan_calculator.h"
#include "utils/ganzhi_internal.h"
#include "utils/shier_gong_calculator.h"
#include "utils/shishen.h"

namespace qiwu::bazi_glossary {

using namespace Qt::Literals::StringLiterals;

namespace {

GlossaryTerm term(const QString& category, const QString& word, std::optional<QString> label = std::nullopt) {
    return GlossaryTerm{category, word, std::move(label), QString()};
}

}  // namespace

GlossaryTerm baziNayinGlossaryTerm(const QString& stemBranch) {
    const QString nayin = liuyao_glossary::nayinOf(stemBranch);
    return term(chart_glossary::kNayin, nayin, stemBranch + nayin);
}

QList<GlossaryTerm> baziLuckGlossaryTerms(const QString& dayStem, const QString& stemBranch) {
    // The pair must be one of the sixty, not just a stem beside a branch: 甲子 passes, 甲丑 gives an
    // empty list. This also makes the one-character split below sound.
    if (ganzhi_internal::stemIndex(dayStem) < 0 || stemBranch.size() != 2 ||
        !calendar::LunarUtil::sixtyCycle().contains(stemBranch)) {
        return {};
    }
    const QString stem = stemBranch.left(1);
    const QString branch = stemBranch.mid(1);
    const QString stemGod = shishen::calculateShiShenGan(dayStem, stem);
    const QString branchGod = shishen::calculateShiShenZhi(dayStem, branch);
    return {
        term(chart_glossary::kShishen, stemGod, stem + stemGod + u"（天干十神）"_s),
        term(chart_glossary::kTiangan, stem),
        term(chart_glossary::kDizhi, branch),
        term(chart_glossary::kShishen, branchGod, branch + u"·"_s + branchGod + u"（地支十神）"_s),
        baziNayinGlossaryTerm(stemBranch),
        term(chart_glossary::kChangsheng, shier_gong_calculator::calculateTwelvePalaces(dayStem, branch)),
    };
}

// Gives two terms per hidden stem, in the order given. The day stem is not checked here; the
// pillar list checks it first.
QList<GlossaryTerm> baziHiddenGlossaryTerms(const QString& dayStem, const QStringList& hiddenStems) {
    QList<GlossaryTerm> terms;
    for (const QString& stem : hiddenStems) {
        const QString god = shishen::calculateShiShenGan(dayStem, stem);
        terms.append(term(chart_glossary::kTiangan, stem, stem + u"（藏干）"_s));
        terms.append(term(chart_glossary::kShishen, god, stem + god + u"（藏干十神）"_s));
    }
    return terms;
}

QList<GlossaryTerm> baziPillarGlossaryTerms(const QString& dayStem, const QString& pillar) {
    const QList<GlossaryTerm> luck = baziLuckGlossaryTerms(dayStem, pillar);
    // Empty means the day stem or pillar was refused; first(4) needs four entries.
    if (luck.isEmpty()) return {};
    // The first four entries cover the visible stem and branch, the last two the nayin and the
    // twelve-stage term. Two hidden stems thus give 4 + 4 + 2 = 10 terms.
    QList<GlossaryTerm> terms = luck.first(4);
    terms += baziHiddenGlossaryTerms(dayStem, cang_gan_calculator::getHiddenStems(pillar.mid(1)));
    terms += luck.sliced(4);
    return terms;
}

}  // namespace qiwu::bazi_glossary
