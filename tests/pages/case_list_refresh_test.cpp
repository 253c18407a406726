// Pulling a case list down, signed in, against a real backend: the mark
// shows while the sync run that answers the pull lasts, and a run that
// reached no backend (frozen, or refusing connections) says so once it ends,
// so the user does not take the list for current.
#include <QtTest>

#include "support/test_registry.h"

#include "../service/sync_device.h"
#include "components/case_list_scaffold.h"
#include "components/theme.h"
#include "pages/bazi_list_page.h"
#include "pages/liuyao_list_page.h"
#include "pages/page_test_support.h"
#include "support/http_relay.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

enum class RefreshedList { liuyao, bazi };
enum class BackendState { answering, frozen, refusing };

// What a run that reached no backend says.
const QString kRefreshUnreached = u"未能连接同步服务，列表未更新。"_s;

}  // namespace

class CaseListRefreshTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void pullThatReachedNobodySaidNothing_data();
    void pullThatReachedNobodySaidNothing();

private:
    // One backend of the test's own for every row: a frozen one is thawed
    // after its row, whatever the row's outcome.
    std::unique_ptr<PocketBaseServer> m_server;
};

void CaseListRefreshTest::initTestCase() {
    Theme::apply(Theme::light());
    QString why;
    m_server = PocketBaseServer::obtain(true, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

void CaseListRefreshTest::cleanup() {
    if (m_server) m_server->freeze(false);
}

void CaseListRefreshTest::pullThatReachedNobodySaidNothing_data() {
    QTest::addColumn<RefreshedList>("list");
    QTest::addColumn<BackendState>("backend");
    // The pull comes while a sync of every type goes on: the run after it
    // answers the pull.
    QTest::addColumn<bool>("duringARun");
    QTest::newRow("liuyao, backend answering") << RefreshedList::liuyao << BackendState::answering << false;
    QTest::newRow("bazi, backend answering") << RefreshedList::bazi << BackendState::answering << false;
    QTest::newRow("liuyao, backend frozen") << RefreshedList::liuyao << BackendState::frozen << false;
    QTest::newRow("bazi, backend frozen") << RefreshedList::bazi << BackendState::frozen << false;
    QTest::newRow("liuyao, backend refusing") << RefreshedList::liuyao << BackendState::refusing << false;
    QTest::newRow("bazi, backend refusing") << RefreshedList::bazi << BackendState::refusing << false;
    QTest::newRow("liuyao, during a run, backend answering") << RefreshedList::liuyao << BackendState::answering << true;
    QTest::newRow("bazi, during a run, backend frozen") << RefreshedList::bazi << BackendState::frozen << true;
}

void CaseListRefreshTest::pullThatReachedNobodySaidNothing() {
    QFETCH(RefreshedList, list);
    QFETCH(BackendState, backend);
    QFETCH(bool, duringARun);
    TempAppEnv env;
    HttpRelay relay(m_server->url());
    SyncDevice device(relay.url());
    QVERIFY(device.login(m_server->createUser(u"refresh"_s)).success);
    // A frozen backend costs a run one stall limit; shortened here.
    if (backend == BackendState::frozen) device.client()->setStallLimit(std::chrono::milliseconds(1000));
    const SyncDataType type = list == RefreshedList::liuyao ? SyncDataType::liuyao : SyncDataType::bazi;

    CaseListScaffold* scaffold = nullptr;
    QWidget* page = nullptr;
    if (list == RefreshedList::liuyao) {
        auto* liuyao = new LiuyaoListPage(*device.container);
        scaffold = liuyao->scaffold();
        page = liuyao;
    } else {
        auto* bazi = new BaziListPage(*device.container);
        scaffold = bazi->scaffold();
        page = bazi;
    }
    PageWindow window(page);
    QTRY_COMPARE(scaffold->body(), scaffold->emptyState());

    if (backend == BackendState::frozen) m_server->freeze(true);
    if (backend == BackendState::refusing) {
        relay.setRefusing(true);
        relay.cutAll();
    }
    if (duringARun) {
        data_sync::syncData(*device.container);
        QVERIFY(device.container->notifier(syncStateProvider)->isSyncing(type));
    }
    scaffold->refresh();
    QVERIFY(scaffold->isRefreshing());
    QVERIFY(device.container->notifier(syncStateProvider)->isSyncing(type));
    // The mark goes with the run that answers the pull, not later.
    QTRY_VERIFY_WITH_TIMEOUT(!device.container->notifier(syncStateProvider)->isSyncing(type), 10000);
    QTRY_VERIFY(!scaffold->isRefreshing());
    // Said by the time the mark goes.
    QCOMPARE(window.snack(), backend == BackendState::answering ? QString() : kRefreshUnreached);
    QTRY_VERIFY_WITH_TIMEOUT(device.idle(), 10000);
}

QIWU_TEST_MAIN(CaseListRefreshTest)
#include "case_list_refresh_test.moc"
