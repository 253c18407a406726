// The display form of na yin (纳音) names: every na yin name that reaches a
// screen, a glossary term or the chart JSON passes through fixNaYin.
//
// Thread: any; pure.
#pragma once

#include <QString>

namespace qiwu::nayin {

// "佛灯火" for "覆灯火"; every other text (the empty text included) unchanged.
// A plain function, so `&fixNaYin` can be handed to list mapping.
QString fixNaYin(const QString& name);

}  // namespace qiwu::nayin
