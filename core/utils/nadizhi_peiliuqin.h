// Na jia (the branch and element every line of a hexagram carries), the six
// relatives of a line against its palace, and the hidden lines taken from the
// palace's pure hexagram.
//
// Thread: any. Pure functions over constant tables; getZangFu also reads the
// hexagram table (GuaRepository), loading it on first use.
#pragma once

#include "utils/gua.h"

#include <QString>
#include <QStringView>
#include <map>

namespace qiwu::nadizhi_peiliuqin {

// Branch and element of line `position` of the named trigram's pure hexagram,
// e.g. 子水 for line 1 of 乾; "Invalid Gua" for a name that is not one of the
// eight trigrams.
// Requires: 1 <= position <= 6, else throws GuaArgumentError
// ("Yao index must be between 1 and 6").
QString getNaDiZhi(QStringView trigram, int position);

// The relative (兄弟 父母 子孙 官鬼 妻财) of a line of `lineElement` in a
// palace of `palaceElement`; "未知" when either is not one of the five elements.
QString getLiuQin(QStringView palaceElement, QStringView lineElement);

// Relative, branch and element of line `position` of `gua`, e.g. 妻财寅木.
// Lines 1–3 take the lower trigram's na jia, lines 4–6 the upper's.
// Throws GuaArgumentError for a position outside 1 to 6 or a `trigrams`
// that is not two characters.
QString getZhuGuaDiZhiLiuQin(const Gua& gua, int position);

// The same text for line `position` of the changed hexagram; the relative is
// reckoned against the main hexagram's palace element, because the changed
// lines are read as they bear on the main palace.
QString getBianGuaDiZhiLiuQin(const Gua& main, const Gua& changed, int position);

// The hidden lines of `gua`: for every position whose line text differs from
// that of its palace's pure hexagram, the pure hexagram's line text, in
// ascending position order. Empty for a pure hexagram.
// Throws GuaTableError when the table cannot be loaded or lacks the palace's
// pure hexagram.
std::map<int, QString> getZangFu(const Gua& gua);

}  // namespace qiwu::nadizhi_peiliuqin
