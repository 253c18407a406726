// The glossary terms of a liuyao chart: the terms of one line (relative,
// branch, element, na yin of its na jia stem-branch, position) and of a 世 or
// 应 mark, and the trigram pair and na jia of a hexagram, so the liuyao panel
// and chart view hand the same explanations to their meaning texts.
//
// Thread: any; pure functions over constant tables.
#pragma once

#include <QList>
#include <QString>

#include "service/chart_glossary.h"

namespace qiwu::liuyao_glossary {

// The upper trigram's name followed by the lower's, from a code of six
// characters '1' (yang) and '0' (yin), top line first (111000 gives 乾坤);
// "" for any other text.
QString liuyaoOuterInner(const QString& code);

// The na jia stem and branch of line `line` (1 = bottom) under a trigram
// pair (upper then lower trigram name): lines 1–3 from the lower trigram and
// its inner stem, 4–6 from the upper and its outer stem (乾坤 line 1: 乙未).
// "" for a pair that is not two trigram names or a line outside 1 to 6.
QString liuyaoNaJia(const QString& trigramPair, int line);

// The na yin name of a stem-branch as the charts show it (甲辰 佛灯火);
// "" for a text that is not one of the sixty.
QString nayinOf(const QString& stemBranch);

// The terms of one line text such as 妻财寅木 at `line` under a trigram pair:
// 六亲, 地支, 五行 (not for a line of the changed hexagram), 纳音 when the
// na jia of that place carries the line's branch (labelled with the na jia
// stem-branch and the na yin), and 爻位 (not for a hidden line). An empty
// list for a text that is not relative + branch + element or a line outside
// 1 to 6.
QList<GlossaryTerm> liuyaoLineGlossaryTerms(const QString& lineText, const QString& trigramPair, int line,
                                            bool changed = false, bool hidden = false);

// The two 爻位 terms of a 世 or 应 mark at `line`: 世爻 or 应爻, and the line's
// position name (初爻 … 六爻).
// Requires: role is 世 or 应 and 1 <= line <= 6 (else an empty list).
QList<GlossaryTerm> liuyaoRoleGlossaryTerms(const QString& role, int line);

// The position name of a line in the terms: 初爻 … 五爻, and 六爻 for the top
// line (the glossary finds 上爻 under the same entry); "" outside 1 to 6.
QString linePositionName(int line);

}  // namespace qiwu::liuyao_glossary
