// The case browsers a case list opens on a tapped case: the tapped case and
// the other cases of the list, in the list's order, each as its full
// saved-case page, paged sideways, under an app bar with the type's title
// and a delete button for the case on screen.
//
// Thread: UI thread. The pages are made by the builder the list gives.
#pragma once

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "components/case_pager.h"
#include "model/bazi.h"
#include "model/liuyao.h"

namespace qiwu::ui {

// The case page of one saved case inside a browser: the bazi or liuyao page
// with that case id, embedded (no app bar of its own), which sets
// `actions->onDelete` to its delete handler. The browser and the page share
// the actions: the browser's members go before the pages it holds, and a
// page may clear its handler as it goes.
using CasePageBuilder = std::function<QWidget*(qint64 caseId, std::shared_ptr<CasePageActions> actions)>;

class CaseBrowserPage : public QWidget {
    Q_OBJECT
public:
    // `ids` are taken as they are now; cases added, removed or moved in the
    // list later do not change the pages.
    CaseBrowserPage(QString title, QList<qint64> ids, int initialIndex, CasePageBuilder builder,
                    CasePagerOptions options = {}, QWidget* parent = nullptr);

    CasePager* pager() const { return m_pager; }
    const QList<qint64>& ids() const { return m_ids; }
    // The actions of page `index`.
    CasePageActions& actions(int index) { return *m_actions[size_t(index)]; }

private:
    QWidget* buildAppBar(int index);

    QString m_title;
    const QList<qint64> m_ids;
    CasePageBuilder m_builder;
    std::vector<std::shared_ptr<CasePageActions>> m_actions;
    CasePager* m_pager;
};

// "松涧八字" over the list's bazi cases.
class BaziCaseBrowser : public CaseBrowserPage {
    Q_OBJECT
public:
    BaziCaseBrowser(const QList<Bazi>& records, int initialIndex, CasePageBuilder builder,
                    CasePagerOptions options = {}, QWidget* parent = nullptr);
};

// "苍岩六爻" over the list's liuyao cases.
class LiuyaoCaseBrowser : public CaseBrowserPage {
    Q_OBJECT
public:
    LiuyaoCaseBrowser(const QList<Liuyao>& records, int initialIndex, CasePageBuilder builder,
                      CasePagerOptions options = {}, QWidget* parent = nullptr);
};

}  // namespace qiwu::ui
