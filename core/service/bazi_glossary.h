// The glossary terms of a bazi chart: what a stem-branch, a pillar or a list
// of hidden stems means seen from the day stem, as the ordered terms that the
// meaning pop-ups of the pillar table and the luck tables show.
//
// Thread: any; pure functions over constant tables.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "service/chart_glossary.h"

namespace qiwu::bazi_glossary {

// The 纳音 term of a stem-branch: term the na yin name as the chart shows it
// ("" when the text is not one of the sixty), label the stem-branch followed
// by that name (甲辰 gives 佛灯火 labelled 甲辰佛灯火).
GlossaryTerm baziNayinGlossaryTerm(const QString& stemBranch);

// The six terms of a luck pillar, flowing year or minor-luck year seen from
// `dayStem`: the stem's ten god, the stem, the branch, the branch's ten god,
// the na yin and the life stage of the day stem at the branch. Empty unless
// the day stem is one of the ten stems and the stem-branch one of the sixty.
QList<GlossaryTerm> baziLuckGlossaryTerms(const QString& dayStem, const QString& stemBranch);

// Two terms per hidden stem, in list order: the stem (labelled "（藏干）") and
// its ten god seen from `dayStem` (labelled "（藏干十神）").
QList<GlossaryTerm> baziHiddenGlossaryTerms(const QString& dayStem, const QStringList& hiddenStems);

// The terms of a whole pillar: the first four luck terms, then the hidden
// stems of its branch, then na yin and life stage. Empty when the luck terms
// are empty.
QList<GlossaryTerm> baziPillarGlossaryTerms(const QString& dayStem, const QString& pillar);

}  // namespace qiwu::bazi_glossary
