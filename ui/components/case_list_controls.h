// The controls every case list page wires the same way: the search field
// feeds the list's held search text, the filter button opens the list's
// filter drawer, pulling down runs the sync of the list's case type, and the
// search field's label counts the stored cases. Only the add button differs
// between the pages, so they connect that one themselves.
//
// Thread: UI thread.
#pragma once

#include "model/filter_option_model.h"
#include "providers/provider_container.h"
#include "service/data_sync.h"

namespace qiwu {
class CaseSearch;
}

namespace qiwu::ui {

class CaseListScaffold;

struct CaseListControls {
    const NotifierProvider<CaseSearch>& search;
    FilterOptionType filter;
    SyncDataType sync;
    const StreamProvider<qint64>& count;
};

// `page` owns the connections and the count's watch; `controls` name
// application-wide holders, which outlive it.
void connectCaseListControls(QWidget* page, CaseListScaffold* scaffold, ProviderContainer& container,
                             const CaseListControls& controls);

}  // namespace qiwu::ui
