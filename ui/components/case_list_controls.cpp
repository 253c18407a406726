#include "components/case_list_controls.h"

#include "components/case_list_scaffold.h"
#include "components/list_filter_dawer.h"
#include "components/snack_bar.h"
#include "providers/case_search.h"
#include "providers/sync_state_provider.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

const QString kCaseListRefreshUnreached = u"未能连接同步服务，列表未更新。"_s;

}  // namespace

void connectCaseListControls(QWidget* page, CaseListScaffold* scaffold, ProviderContainer& container,
                             const CaseListControls& controls) {
    ProviderContainer* owner = &container;
    const NotifierProvider<CaseSearch>* search = &controls.search;
    const FilterOptionType filter = controls.filter;
    const SyncDataType sync = controls.sync;

    // The field's text belongs to the page; the held search text lives on.
    QObject::connect(scaffold, &CaseListScaffold::searchEdited, page,
                     [owner, search](const QString& text) { owner->notifier(*search)->search(text.trimmed()); });
    QObject::connect(scaffold, &CaseListScaffold::searchCleared, page,
                     [owner, search] { owner->notifier(*search)->search(QString()); });
    QObject::connect(scaffold, &CaseListScaffold::filterRequested, page,
                     [page, owner, filter] { openListFilterDrawer(page, *owner, filter); });
    // The mark goes when the run that answers the refresh ends (the one
    // after a run of its type going on). A run that reached no backend says
    // so, or the list would pass for current.
    scaffold->setRefresh([owner, sync, scaffold] {
        return data_sync::refreshData(*owner, sync).then(scaffold, [scaffold](bool reached) {
            if (!reached) snack_bar::show(scaffold, kCaseListRefreshUnreached);
        });
    });

    auto showCount = [scaffold](const AsyncValue<qint64>& count) {
        scaffold->setCount(count.hasValue() && !count.hasError() ? count.value() : 0);
    };
    showCount(container.watch(controls.count, page, showCount));
}

}  // namespace qiwu::ui
