// The case browsers of both lists as the user pages through them: opened
// from the list on a tapped case, a page dragged aside slides into place on
// the pager's own clock, and 🗑 acts on the case on screen, asking over it.
#include "pages/case_browser_page.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>

#include "support/test_registry.h"

#include "components/bazi_list_item.h"
#include "components/bazi_panel.h"
#include "components/case_list_scaffold.h"
#include "components/icon_button.h"
#include "components/liuyao_list_item.h"
#include "components/liuyao_panel.h"
#include "components/outlined_text_area.h"
#include "components/theme.h"
#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "pages/bazi_list_page.h"
#include "pages/bazi_page.h"
#include "pages/liuyao_list_page.h"
#include "pages/liuyao_page.h"
#include "pages/page_test_support.h"
#include "providers/bazi_create_provider.h"
#include "providers/case_search.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "support/local_time.h"
#include "support/manual_timer_source.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using test::click;

namespace {

enum class BrowsedKind { liuyao, bazi };

const QDateTime kBrowserNow(QDate(2025, 6, 1), QTime(10, 0), Qt::LocalTime);
constexpr int kBrowserWidth = 800;

// The stored cases of `kind` the list shows, newest first: 案一 to 案三.
QList<qint64> putBrowsedCases(BrowsedKind kind) {
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    QList<qint64> ids;
    for (int i = 1; i <= 3; ++i) {
        const QString name = u"案"_s + QString(u"一二三"_s[i - 1]);
        const QDateTime created = kBrowserNow.addDays(-10 + i);
        DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
            if (kind == BrowsedKind::liuyao) {
                Liuyao r;
                r.question = name;
                r.zhuaGua = u"乾"_s;
                r.yaoList = QList<YaoType>(6, YaoType::shaoyang);
                r.ganZhiDate = u"丙寅-甲子"_s;
                r.summary = name + u"之断语"_s;
                r.createdAt = created;
                liuyaos(*db).put(r);
                ids.prepend(r.id);
            } else {
                Bazi b = Bazi::create(created);
                b.name = name;
                b.date = test::localTime(1990 + i, 5, 1, 14, 30);
                b.summary = name + u"之断语"_s;
                bazis(*db).put(b);
                ids.prepend(b.id);
            }
        });
    }
    return ids;
}

bool browsedCaseStored(BrowsedKind kind, qint64 id) {
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    return kind == BrowsedKind::liuyao ? liuyaos(*db).get(id).has_value() : bazis(*db).get(id).has_value();
}

std::optional<QString> browsedSummary(BrowsedKind kind, qint64 id) {
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    if (kind == BrowsedKind::liuyao) {
        const auto r = liuyaos(*db).get(id);
        return r ? r->summary : std::nullopt;
    }
    const auto b = bazis(*db).get(id);
    return b ? b->summary : std::nullopt;
}

// The 断语 field of the browser's page `index` once its panel is up, and a
// label of the chart to take a drag from (no text field keeps it).
struct BrowsedPanel {
    OutlinedTextArea* summary = nullptr;
    QLabel* grip = nullptr;
};

BrowsedPanel browsedPanel(CaseBrowserPage* browser, int index) {
    QWidget* page = browser->pager()->page(index);
    if (auto* l = qobject_cast<LiuyaoPage*>(page); l && l->form() && l->form()->panel())
        return {l->form()->panel()->summaryField(), l->form()->panel()->dateLine()};
    if (auto* b = qobject_cast<BaziPage*>(page); b && b->form() && b->form()->panel())
        return {b->form()->panel()->summaryField(), b->form()->panel()->birthdayLine()};
    return {};
}

// A horizontal drag of `dx` pixels in `ms` milliseconds from the middle of
// `grip`, in steps of 10 ms with the events' own time stamps, as a pointer
// does it; the page slides under the pointer.
void dragBrowsedPage(QWidget* grip, int dx, int ms) {
    static ulong time = 0;
    const ulong t = time += 10000;
    const QPointF start = grip->mapToGlobal(QPointF(grip->rect().center()));
    const auto send = [grip](QEvent::Type type, QPointF global, ulong at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, grip->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
        e.setTimestamp(at);
        QCoreApplication::sendEvent(grip, &e);
    };
    send(QEvent::MouseButtonPress, start, t, Qt::LeftButton);
    const int steps = std::max(1, ms / 10);
    for (int s = 1; s <= steps; ++s)
        send(QEvent::MouseMove, start + QPointF(double(dx) * s / steps, 0), t + ulong(ms * s / steps), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPointF(dx, 0), t + ulong(ms), Qt::NoButton);
    time += ulong(ms);
}

}  // namespace

class CaseBrowserPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void deleteDuringTheSlideDeletedTheCaseShownBefore_data();
    void deleteDuringTheSlideDeletedTheCaseShownBefore();

private:
    // The list of `kind` with its cases, and the browser opened on the
    // list's middle case by a tap, as the user opens it.
    CaseBrowserPage* openFromTheList(BrowsedKind kind);
    // A left click on the app bar's 🗑 where it is on screen, through the
    // window, once the bar is laid out.
    void pressDelete(CasePager* pager);

    std::unique_ptr<test::TempAppEnv> m_env;
    std::shared_ptr<test::ManualTimerSource> m_clock;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<test::PageWindow> m_window;
};

void CaseBrowserPageTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_clock = std::make_shared<test::ManualTimerSource>();
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
        liuyaoSearchProvider.overrideWith([c = m_clock] { return std::make_unique<CaseSearch>(c); }),
        baziSearchProvider.overrideWith([c = m_clock] { return std::make_unique<CaseSearch>(c); }),
        baziCreateProvider.overrideWith([] { return std::make_unique<BaziCreate>([] { return kBrowserNow; }); })});
}

void CaseBrowserPageTest::cleanup() {
    m_window.reset();
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

CaseBrowserPage* CaseBrowserPageTest::openFromTheList(BrowsedKind kind) {
    QWidget* list = nullptr;
    if (kind == BrowsedKind::liuyao) {
        LiuyaoInputWidget::Options options;
        options.timers = m_clock;
        options.clock = [] { return kBrowserNow; };
        list = new LiuyaoListPage(*m_container, options);
    } else {
        BaziPageOptions options;
        options.timers = m_clock;
        options.clock = [] { return kBrowserNow; };
        list = new BaziListPage(*m_container, options);
    }
    m_window = std::make_unique<test::PageWindow>(list, QSize(kBrowserWidth, 1000));
    const QString tapped = kind == BrowsedKind::liuyao ? u"liuyaoItemQuestion"_s : u"baziItemName"_s;
    const auto labels = [list, tapped] {
        QList<QLabel*> found = list->findChildren<QLabel*>(tapped);
        found.removeIf([](QLabel* l) { return !l->isVisible(); });
        std::sort(found.begin(), found.end(), [list](QLabel* a, QLabel* b) {
            return a->mapTo(list, QPoint()).y() < b->mapTo(list, QPoint()).y();
        });
        return found;
    };
    if (!QTest::qWaitFor([&] { return labels().size() == 3; }, 10000)) return nullptr;
    click(labels()[1]);
    if (!QTest::qWaitFor([&] { return m_window->navigator->routes().size() == 2; }, 10000)) return nullptr;
    return qobject_cast<CaseBrowserPage*>(m_window->top()->widget());
}

void CaseBrowserPageTest::pressDelete(CasePager* pager) {
    const auto button = [pager] {
        auto* b = pager->appBar() ? pager->appBar()->findChild<IconButton*>(u"caseBrowserDelete"_s) : nullptr;
        return b && b->isVisible() && b->mapTo(pager, QPoint()).x() > 0 ? b : nullptr;
    };
    QTRY_VERIFY(button());
    QTest::mouseClick(m_window->window.windowHandle(), Qt::LeftButton, {},
                      button()->mapTo(&m_window->window, button()->rect().center()));
}

// 🗑 pressed while the page dragged aside still slides into place. Whatever
// the press does, once the question is up it is asked over the case on
// screen, and 确定 deletes that case, never the one shown before; the case
// shown before, when it holds typed text, is asked about and brought back.
void CaseBrowserPageTest::deleteDuringTheSlideDeletedTheCaseShownBefore_data() {
    QTest::addColumn<BrowsedKind>("kind");
    QTest::addColumn<int>("dx");      // the drag, over a window 800 wide
    QTest::addColumn<bool>("typed");  // the page left behind holds typed text
    QTest::newRow("liuyao, to the next") << BrowsedKind::liuyao << -300 << false;
    QTest::newRow("liuyao, to the one before") << BrowsedKind::liuyao << 300 << false;
    QTest::newRow("bazi, to the next") << BrowsedKind::bazi << -300 << false;
    QTest::newRow("bazi, to the one before") << BrowsedKind::bazi << 300 << false;
    QTest::newRow("liuyao, typed text left behind") << BrowsedKind::liuyao << -300 << true;
    QTest::newRow("bazi, typed text left behind") << BrowsedKind::bazi << 300 << true;
}

void CaseBrowserPageTest::deleteDuringTheSlideDeletedTheCaseShownBefore() {
    QFETCH(BrowsedKind, kind);
    QFETCH(int, dx);
    QFETCH(bool, typed);
    const QList<qint64> ids = putBrowsedCases(kind);
    CaseBrowserPage* browser = openFromTheList(kind);
    QVERIFY(browser);
    QCOMPARE(browser->ids(), ids);
    CasePager* pager = browser->pager();
    QCOMPARE(pager->currentIndex(), 1);
    const qint64 shownBefore = ids[1];
    const int target = dx < 0 ? 2 : 0;
    QTRY_VERIFY_WITH_TIMEOUT(browsedPanel(browser, 1).summary, 10000);
    if (typed) browsedPanel(browser, 1).summary->setText(u"未存的断语"_s);
    Route* route = m_window->top();
    QSignalSpy closed(route, &Route::finished);

    // A flick: the page goes on to the next case in its direction, sliding
    // some 190 ms on the pager's clock; two frames in, it still moves.
    dragBrowsedPage(browsedPanel(browser, 1).grip, dx, 50);
    m_clock->advance(2 * FrameAnimation::kFrameMs);
    QVERIFY(pager->page(target));
    QVERIFY(pager->page(target)->x() != 0);
    pressDelete(pager);
    const bool askedWhileSliding = m_window->top()->isPopup();
    m_clock->advance(1000);
    QTRY_VERIFY_WITH_TIMEOUT(browsedPanel(browser, target).summary, 10000);
    QCOMPARE(pager->page(target)->x(), 0);
    if (!askedWhileSliding) pressDelete(pager);
    QTRY_VERIFY(m_window->top()->isPopup());
    QCOMPARE(m_window->top()->widget()->findChild<QLabel*>(u"alertDialogMessage"_s)->text(), u"确定要删除吗？"_s);
    QCOMPARE(pager->currentIndex(), target);
    click(test::buttonNamed(m_window->top()->widget(), u"确定"_s));

    QTRY_VERIFY_WITH_TIMEOUT(!browsedCaseStored(kind, shownBefore) || !browsedCaseStored(kind, ids[target]), 10000);
    QVERIFY2(browsedCaseStored(kind, shownBefore), "the case shown before was deleted");
    QVERIFY(!browsedCaseStored(kind, ids[target]));
    if (typed) {
        // The browser closes after the delete: the page with typed text is
        // asked about, over itself.
        QTRY_COMPARE_WITH_TIMEOUT(m_window->top()->widget()->objectName(), u"unsavedCaseDialog"_s, 10000);
        QCOMPARE(pager->currentIndex(), 1);
        QCOMPARE(pager->page(1)->x(), 0);
        click(test::buttonNamed(m_window->top()->widget(), u"放弃"_s));
    }
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QCOMPARE(browsedSummary(kind, shownBefore), std::optional<QString>(u"案二之断语"_s));
    QCOMPARE(m_window->navigator->routes().size(), 1);
}

QIWU_TEST_MAIN(CaseBrowserPageTest)
#include "case_browser_page_test.moc"
