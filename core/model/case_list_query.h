// What the live case lists show for their search text and filter options:
// the conditions and the order of the liuyao, bazi and qimen list queries.
//
// Thread: builds query values; any thread.
#pragma once

#include "model/bazi_collection.h"
#include "model/filter_option_model.h"
#include "model/liuyao_collection.h"
#include "model/qimen_collection.h"

namespace qiwu::case_list_query {

// The records whose `property` falls on one of the range's days: from the
// range's start to the end of its end day, the whole of that day included
// (to its last microsecond, not only to 23:59:59).
Filter withinDays(const QString& property, const DateRange& range);

// The bazi and liuyao lists read their cases without what no row shows or
// searches: the notes (summary) and the edit times keep the values of a new
// record.
//
// The bazi list: the ranges on birth and creation, a search text (case
// counting) found in the pillars, a tag or the name, and the options' order.
Query<Bazi>& applyToBazis(Query<Bazi>& query, const FilterOptionModel& options, const QString& search);
// The liuyao list: the ranges on casting and creation, a search text found in
// the main or changed hexagram, the question or a tag, and the options' order.
Query<Liuyao>& applyToLiuyaos(Query<Liuyao>& query, const FilterOptionModel& options, const QString& search);
// The qimen list: the two ranges, ordered by creation time alone.
Query<Qimen>& applyToQimens(Query<Qimen>& query, const FilterOptionModel& options);

}  // namespace qiwu::case_list_query
