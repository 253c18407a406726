/*
 * Turns the watched list of stored liuyao rows into cards and opens pages from them. The scaffold
 * draws the list and its controls, while showList picks error, loading or items for the state read
 * at construction and for later ones. A tap names its row by index in the delivered list, and
 * openCase turns that index into a position among the readable records before it starts the
 * browser. The browser's pages then read their case by id, not from the row.
 */
#include "pages/liuyao_list_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "components/case_ai_button.h"
#include "components/case_list_rows.h"
#include "components/case_list_controls.h"
#include "components/case_list_scaffold.h"
#include "components/liuyao_list_item.h"
#include "components/navigator.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "pages/case_browser_page.h"
#include "pages/liuyao_page.h"
#include "providers/case_search.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

// A row that does not read back: said so on a card of its own that opens nothing.
QWidget* unreadableCard() {
    QLabel* text = case_list_rows::rowText(u"这条案例无法读取"_s, 16);
    text->setObjectName(u"liuyaoItemUnreadable"_s);
    // The empty second argument leaves the card without a tap action, so openCase is not reached
    // from an unreadable row.
    return case_list_rows::caseCard({case_list_rows::iconRow(MaterialIcon::brokenImage, text)}, {});
}

}  // namespace

LiuyaoListPage::LiuyaoListPage(ProviderContainer& container, LiuyaoInputWidget::Options inputOptions, QWidget* parent)
    : QWidget(parent), m_container(container), m_inputOptions(std::move(inputOptions)) {
    setObjectName(u"liuyaoListPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scaffold = new CaseListScaffold({u"输入卦名、卦题、标签，支持模糊匹配"_s, u"暂无六爻数据"_s,
                                       u"高效管理六爻数据，点击添加"_s, u"起卦"_s});
    layout->addWidget(m_scaffold);

    connectCaseListControls(this, m_scaffold, m_container,
                            {liuyaoSearchProvider, FilterOptionType::liuyao, SyncDataType::liuyao, liuyaoCountProvider});
    connect(m_scaffold, &CaseListScaffold::addRequested, this, &LiuyaoListPage::openNew);
    // The watch call returns the present state and reports later ones to the callback, so
    // m_scaffold must exist before this line.
    showList(m_container.watch(liuyaoListProvider, this, [this](const AsyncValue<LiuyaoRows>& v) { showList(v); }));
}

void LiuyaoListPage::showList(const AsyncValue<LiuyaoRows>& list) {
    // The error is tested first, so a state that carries both an error and an older value shows
    // the error.
    if (list.hasError()) {
        m_scaffold->showError(list.error());
        return;
    }
    if (!list.hasValue()) {
        m_scaffold->showLoading();
        return;
    }
    const LiuyaoRows rows = list.value();
    // The builder holds its own copy of the rows, so index i still means the same case after the
    // provider has delivered a newer list.
    m_scaffold->showItems(int(rows.size()), [this, rows](int i) -> QWidget* {
        const StoredRow<Liuyao>& row = rows[i];
        if (!row.record) return unreadableCard();
        const Liuyao record = *row.record;
        // The assistant takes the case as stored, notes included, which the
        // row leaves out.
        ProviderContainer* container = &m_container;
        return new LiuyaoListItem(
            record, [this, rows, i] { openCase(rows, i); },
            new CaseAiButton(
                m_container,
                [container, id = record.id]() -> std::optional<CaseModel> {
                    const std::optional<Liuyao> stored = container->notifier(liuyaoListProvider)->storedCase(id);
                    return stored ? std::optional<CaseModel>(*stored) : std::nullopt;
                },
                true));
    });
}

void LiuyaoListPage::openNew() {
    if (Navigator* navigator = Navigator::of(this))
        navigator->push(new LiuyaoPage(m_container, {}, m_inputOptions), u"/liuyao"_s);
}

void LiuyaoListPage::openCase(const LiuyaoRows& rows, int index) {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    // The browser pages through the readable cases of the list in its order.
    QList<Liuyao> records;
    int start = 0;
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows[i].record) continue;
        // Unreadable rows are left out of records, so the tapped index has to shift. With rows A,
        // unreadable, B, C and index 2, records holds only A when B is reached, so start becomes
        // 1.
        if (i == index) start = int(records.size());
        records.append(*rows[i].record);
    }
    if (records.isEmpty()) return;
    // The page builder captures these instead of this, so it does not depend on the list page
    // while the browser is open.
    ProviderContainer& container = m_container;
    const LiuyaoInputWidget::Options inputOptions = m_inputOptions;
    CasePagerOptions pager;
    pager.timers = m_inputOptions.timers;
    navigator->push(new LiuyaoCaseBrowser(
                        records, start,
                        [&container, inputOptions](qint64 id, std::shared_ptr<CasePageActions> actions) -> QWidget* {
                            LiuyaoPageArgs args;
                            args.caseId = id;
                            args.embedded = true;
                            args.actions = std::move(actions);
                            return new LiuyaoPage(container, args, inputOptions);
                        },
                        pager),
                    u"/liuyao-cases"_s);
}

}  // namespace qiwu::ui
