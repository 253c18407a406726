// The body of the tab "苍岩六爻": the saved liuyao cases of the open case
// database as cards, live, with the search field (its label counting all
// cases), the filter drawer, the add button that starts a new reading, pull
// to synchronise, and a tap that opens the case browser on the tapped case.
//
// Thread: UI thread. The container must outlive the page; pages it opens go
// on the navigator it lives in.
#pragma once

#include <QWidget>

#include "components/liuyao_input_widget.h"
#include "providers/liuyao_list_provider.h"

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class CaseListScaffold;

class LiuyaoListPage : public QWidget {
    Q_OBJECT
public:
    // `inputOptions`: those of the casting input of a new reading started here.
    explicit LiuyaoListPage(ProviderContainer& container, LiuyaoInputWidget::Options inputOptions = {},
                            QWidget* parent = nullptr);

    CaseListScaffold* scaffold() const { return m_scaffold; }

private:
    void showList(const AsyncValue<LiuyaoRows>& list);
    void openNew();
    void openCase(const LiuyaoRows& rows, int index);

    ProviderContainer& m_container;
    LiuyaoInputWidget::Options m_inputOptions;
    CaseListScaffold* m_scaffold;
};

}  // namespace qiwu::ui
