// The tab 松涧八字: the saved bazi cases with a search field (counting all
// cases), the filter drawer, pull-to-refresh and the add button. A tapped
// case opens the case browser over the cases listed now; the add button (or
// a tap on the empty list) opens the form for a new case, starting afresh.
//
// Thread: UI thread. The container must outlive the page.
#pragma once

#include <QList>
#include <QWidget>

#include "model/bazi.h"
#include "pages/bazi_page.h"
#include "providers/bazi_list_provider.h"

namespace qiwu::ui {

class CaseListScaffold;

class BaziListPage : public QWidget {
    Q_OBJECT
public:
    // `options` go to the case pages it opens (their timers, dice and clock).
    BaziListPage(ProviderContainer& container, BaziPageOptions options, QWidget* parent = nullptr);
    explicit BaziListPage(ProviderContainer& container, QWidget* parent = nullptr)
        : BaziListPage(container, BaziPageOptions{}, parent) {}

    CaseListScaffold* scaffold() const { return m_scaffold; }
    // The rows shown now, in order.
    const BaziRows& rows() const { return m_rows; }

    // As a tap on row `index` and on the add button.
    void openCase(int index);
    void createCase();

private:
    void showList(const AsyncValue<BaziRows>& value);
    QWidget* buildRow(int index);

    ProviderContainer& m_container;
    BaziPageOptions m_options;
    CaseListScaffold* m_scaffold;
    BaziRows m_rows;
};

}  // namespace qiwu::ui
