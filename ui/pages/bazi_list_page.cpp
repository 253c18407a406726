/*
 * Turns the provider's stored rows into one of three views of the scaffold (error, loading or
 * items) and opens case pages from them. Each new value goes through showList, which replaces
 * m_rows before the scaffold is given buildRow to make widgets by index. A row without a readable
 * record keeps its index in m_rows but is left out of the browser, so openCase translates between
 * the two numberings.
 */
#include "pages/bazi_list_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "components/bazi_list_item.h"
#include "components/case_ai_button.h"
#include "components/case_list_rows.h"
#include "components/case_list_controls.h"
#include "components/case_list_scaffold.h"
#include "components/navigator.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "pages/case_browser_page.h"
#include "providers/bazi_create_provider.h"
#include "providers/case_search.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

BaziListPage::BaziListPage(ProviderContainer& container, BaziPageOptions options, QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)) {
    setObjectName(u"baziListPage"_s);
    m_scaffold = new CaseListScaffold({u"输入命主姓名、标签、四柱，支持模糊匹配"_s, u"暂无八字数据"_s,
                                       u"高效管理八字数据，点击添加"_s, u"新建八字"_s, 2.5});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scaffold);

    connectCaseListControls(this, m_scaffold, m_container,
                            {baziSearchProvider, FilterOptionType::bazi, SyncDataType::bazi, baziCountProvider});
    connect(m_scaffold, &CaseListScaffold::addRequested, this, &BaziListPage::createCase);
    // watch returns the value held now, which is shown at once; the callback handles later ones.
    // The scaffold must exist by then, as showList uses it straight away.
    showList(m_container.watch(baziListProvider, this, [this](const AsyncValue<BaziRows>& v) { showList(v); }));
}

void BaziListPage::showList(const AsyncValue<BaziRows>& value) {
    // The error is tested first, so a value that carries both an error and rows shows the error.
    // Here and while loading, m_rows keeps the previous rows.
    if (value.hasError()) {
        m_scaffold->showError(value.error());
        return;
    }
    if (!value.hasValue()) {
        m_scaffold->showLoading();
        return;
    }
    m_rows = value.value();
    m_scaffold->showItems(int(m_rows.size()), [this](int i) { return buildRow(i); });
}

QWidget* BaziListPage::buildRow(int index) {
    const StoredRow<Bazi>& row = m_rows[index];
    if (!row.record) {
        // A case whose stored values do not read back keeps its place.
        QLabel* text = case_list_rows::rowText(u"该案例的存储数据已损坏，无法读取。"_s, 16);
        text->setObjectName(u"baziItemDamaged"_s);
        auto* item = case_list_rows::caseCard({case_list_rows::iconRow(MaterialIcon::badge, text)}, {});
        item->setObjectName(u"baziListItemDamaged"_s);
        return item;
    }
    // The assistant's entry for the case comes here, at the end of the birth
    // line; it takes the case as stored, notes included, which the row
    // leaves out.
    const Bazi record = *row.record;
    ProviderContainer* container = &m_container;
    return new BaziListItem(record, [this, index] { openCase(index); },
                            new CaseAiButton(
                                m_container,
                                [container, id = record.id]() -> std::optional<CaseModel> {
                                    // Looked up by id when this callback runs, not when the row
                                    // was built; a case that is not found gives nullopt. The
                                    // lambda holds the container, which outlives the page, instead
                                    // of the page.
                                    const std::optional<Bazi> stored =
                                        container->notifier(baziListProvider)->storedCase(id);
                                    return stored ? std::optional<CaseModel>(*stored) : std::nullopt;
                                },
                                true));
}

void BaziListPage::openCase(int index) {
    if (index < 0 || index >= m_rows.size() || !m_rows[index].record) return;
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    QList<Bazi> records;
    int initial = 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].record) continue;
        // records.size() counts the readable rows before the tapped one. With rows A, damaged, C
        // and index 2, records holds only A at this point, so initial is 1 and the browser starts
        // at C.
        if (i == index) initial = int(records.size());
        records.append(*m_rows[i].record);
    }
    ProviderContainer* container = &m_container;
    const BaziPageOptions options = m_options;
    CasePagerOptions pager;
    pager.timers = m_options.timers;
    auto* browser = new BaziCaseBrowser(
        records, initial,
        [container, options](qint64 caseId, std::shared_ptr<CasePageActions> actions) -> QWidget* {
            BaziPageArgs args;
            args.caseId = caseId;
            args.embedded = true;
            args.actions = std::move(actions);
            return new BaziPage(*container, args, options);
        },
        pager);
    navigator->push(browser, u"/bazi-case"_s);
}

void BaziListPage::createCase() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    // Every new case starts from a fresh record.
    m_container.invalidate(baziCreateProvider);
    // BaziForm copies the record of baziCreateProvider in its constructor, so the page must be
    // made after the invalidate.
    navigator->push(new BaziPage(m_container, BaziPageArgs{}, m_options), u"/bazi"_s);
}

}  // namespace qiwu::ui
