/*
 * Pages through saved cases by pairing each case id with a shared actions object and handing both
 * to the caller's builder when the pager asks for that page. The delete button in the bar for an
 * index calls the actions object of the same index, so the browser reaches a page's delete handler
 * without knowing the page's type. The subclasses only supply a title and reduce their records to
 * ids.
 */
#include "pages/case_browser_page.h"

#include <QVBoxLayout>

#include "components/app_bar.h"
#include "components/icon_button.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// Keeps order and duplicates, so a position in the result is the same position in the list, as
// initialIndex requires.
template <class R>
QList<qint64> idsOf(const QList<R>& records) {
    QList<qint64> ids;
    ids.reserve(records.size());
    for (const R& r : records) ids.push_back(r.id);
    return ids;
}

}  // namespace

CaseBrowserPage::CaseBrowserPage(QString title, QList<qint64> ids, int initialIndex, CasePageBuilder builder,
                                 CasePagerOptions options, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_ids(std::move(ids)), m_builder(std::move(builder)) {
    setObjectName(u"caseBrowser"_s);
    // Filled before the pager is created, because the pager's callbacks index this vector by page.
    for (qsizetype i = 0; i < m_ids.size(); ++i) m_actions.push_back(std::make_shared<CasePageActions>());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pager = new CasePager(
        int(m_ids.size()), initialIndex,
        [this](int i) -> QWidget* {
            // An empty builder or an index past the last id gives no page.
            return m_builder && i < m_ids.size() ? m_builder(m_ids[i], m_actions[size_t(i)]) : nullptr;
        },
        [this](int i) { return buildAppBar(i); }, std::move(options), this);
    layout->addWidget(m_pager);
}

QWidget* CaseBrowserPage::buildAppBar(int index) {
    auto* bar = new AppBar(m_title);
    auto* remove = new IconButton(MaterialIcon::trash, u"删除"_s, bar);
    remove->setObjectName(u"caseBrowserDelete"_s);
    // Acts on page `index` only while that page is on screen and at rest: a
    // press while a page slides into place, before the bar is the new
    // page's, would delete the case that is leaving.
    connect(remove, &IconButton::clicked, this, [this, index] {
        // m_pager is read at click time through `this`, since a bar may be built before the member
        // has been assigned.
        if (!m_pager->isSettled() || m_pager->currentIndex() != index) return;
        if (size_t(index) < m_actions.size()) m_actions[size_t(index)]->deleteCase();
    });
    bar->addAction(remove);
    return bar;
}

BaziCaseBrowser::BaziCaseBrowser(const QList<Bazi>& records, int initialIndex, CasePageBuilder builder,
                                 CasePagerOptions options, QWidget* parent)
    : CaseBrowserPage(u"松涧八字"_s, idsOf(records), initialIndex, std::move(builder), std::move(options), parent) {}

LiuyaoCaseBrowser::LiuyaoCaseBrowser(const QList<Liuyao>& records, int initialIndex, CasePageBuilder builder,
                                     CasePagerOptions options, QWidget* parent)
    : CaseBrowserPage(u"苍岩六爻"_s, idsOf(records), initialIndex, std::move(builder), std::move(options), parent) {}

}  // namespace qiwu::ui
