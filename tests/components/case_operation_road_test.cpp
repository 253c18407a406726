// A case page's save and delete: the pager's lock held for the whole
// operation and given back, nothing while it is busy, the visible-case check,
// the confirmation, the page closed on success and one sentence on failure.
#include "components/case_operation_road.h"

#include <QtTest>

#include "support/test_registry.h"

#include "components/case_operation_lock.h"
#include "pages/page_test_support.h"
#include "providers/agent_case_store_provider.h"
#include "service/case_store_fixture.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// A case page inside a pager's lock scope, over a home page.
struct Road {
    CaseDbFixture f;
    // The override looks at this flag when the provider runs, not when Road is built, so a test
    // can first store a case and then make the store fail. The lambda keeps this, so a Road must
    // stay where it was made.
    bool storeFails = false;
    ProviderContainer container{{agentCaseStoreProvider.overrideWith([this](const Ref&) {
        if (storeFails)
            return QtFuture::makeExceptionalFuture<CaseStorePointer>(
                std::make_exception_ptr(DbError(DbError::Kind::Io, 0, "the case database did not open")));
        return QtFuture::makeReadyFuture(f.store);
    })}};
    // Declared before the window, so it is destroyed after it: the scope and the page inside the
    // window never outlive the lock they point to.
    CaseOperationLock lock;
    PageWindow window{new QWidget};
    QPointer<QWidget> page = new QWidget;
    // The scope wraps the page, and a lock is looked up from a widget towards its parents, so the
    // road can reach the lock from the page.
    Route* route = window.navigator->push(new CaseOperationScope(&lock, page), u"/case"_s);
    CaseOperationRoad* road = new CaseOperationRoad(page, container);

    // A request for a case that was never stored: no opened case, no key, and a draft that is
    // complete at once.
    CaseOperationRoad::SaveRequest newCase() {
        return {CaseEditorSession(std::nullopt, ready(f.store)), std::nullopt,
                [] { return std::optional<CaseModel>(sampleLiuyao()); }};
    }
    // Compares the pointers only, so it may be called after the route has been removed.
    bool pageOnScreen() const { return window.top() == route; }
};

}  // namespace

class CaseOperationRoadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void saveHoldsTheLockAndClosesThePage();
    void nothingWhileTheLockIsBusy();
    void incompleteDraftEndsQuietly();
    void caseGoneFromElsewhere();
    void deleteAfterConfirmation();
    void deleteFailureSaysSo();
};

void CaseOperationRoadTest::saveHoldsTheLockAndClosesThePage() {
    Road r;
    bool lockedWhileSaving = false;
    CaseOperationRoad::SaveRequest request = r.newCase();
    // Looks at the lock from inside the save, the one moment when it must be taken; before and
    // after, it is free.
    request.assemble = [&] {
        lockedWhileSaving = r.lock.busy() && r.road->running();
        return std::optional<CaseModel>(sampleLiuyao());
    };
    const QFuture<bool> saved = r.road->save(request);
    QTRY_VERIFY(saved.isFinished());
    QVERIFY(saved.result());
    QVERIFY(lockedWhileSaving);
    QVERIFY(!r.lock.busy());
    QCOMPARE(liuyaos(*r.f.db).count(), 1);
    // The page may close a little after the future has finished, so this waits where the checks
    // above do not.
    QTRY_VERIFY(!r.pageOnScreen());
}

void CaseOperationRoadTest::nothingWhileTheLockIsBusy() {
    Road r;
    QVERIFY(r.lock.acquire());  // another page of the pager is saving
    const QFuture<bool> saved = r.road->save(r.newCase());
    // There is no waiting here: a busy lock is refused with a future that is finished on return.
    QVERIFY(saved.isFinished() && !saved.result());
    // The lock belongs to the other page, so the refused save must not give it back.
    QVERIFY(r.lock.busy());
    QCOMPARE(liuyaos(*r.f.db).count(), 0);
}

void CaseOperationRoadTest::incompleteDraftEndsQuietly() {
    Road r;
    CaseOperationRoad::SaveRequest request = r.newCase();
    // An empty result means the draft cannot be saved yet. The save ends in false, returns the
    // lock, shows no message and leaves the page open.
    request.assemble = [] { return std::optional<CaseModel>(); };
    const QFuture<bool> saved = r.road->save(request);
    QTRY_VERIFY(saved.isFinished());
    QVERIFY(!saved.result());
    QVERIFY(!r.lock.busy());
    QVERIFY(r.window.snack().isEmpty());
    QVERIFY(r.pageOnScreen());
}

void CaseOperationRoadTest::caseGoneFromElsewhere() {
    Road r;
    const Liuyao stored = r.f.putDirect(sampleLiuyao());
    const SavedCaseKey key = SavedCaseKey::make(stored.id, u"liuyao"_s, ready(r.f.store));
    QObject watcher;
    r.container.watch(caseRecordProvider(key), &watcher, [](const auto&) {});
    // Deletes directly through the store, not through the road, with the version of the stored
    // case, as another part of the program would.
    r.f.store->deleteCase(CaseStore::versionOf(CaseStore::snapshotOf(stored)), u"elsewhere"_s,
                          r.f.ref(u"liuyao"_s, stored.id));
    // Waits until the watched record is empty. Without this the save could still find the old
    // record and miss that the case is gone.
    QTRY_VERIFY(!r.container.read(caseRecordProvider(key)).value());

    // The draft is complete, so nothing but the missing record can stop this save.
    CaseOperationRoad::SaveRequest request{CaseEditorSession(CaseModel(stored), *key.store), key,
                                           [&] { return std::optional<CaseModel>(stored); }};
    const QFuture<bool> saved = r.road->save(request);
    QTRY_VERIFY(saved.isFinished());
    QVERIFY(!saved.result());
    QCOMPARE(r.window.snack(), u"原案例已删除或变更，请重新打开。"_s);
    QVERIFY(!r.lock.busy());
    // A save of a deleted case must not create it again.
    QCOMPARE(liuyaos(*r.f.db).count(), 0);
}

void CaseOperationRoadTest::deleteAfterConfirmation() {
    Road r;
    const Liuyao stored = r.f.putDirect(sampleLiuyao());
    const SavedCaseKey key = SavedCaseKey::make(stored.id, u"liuyao"_s, ready(r.f.store));
    QObject watcher;
    r.container.watch(caseRecordProvider(key), &watcher, [](const auto&) {});

    // The confirmation is passed in as a function that returns a future, so a ready answer
    // replaces the dialog. With false the case stays.
    QFuture<bool> deleted = r.road->deleteCase(key, [] { return QtFuture::makeReadyFuture(false); });
    QTRY_VERIFY(deleted.isFinished());
    QVERIFY(!deleted.result());
    QCOMPARE(liuyaos(*r.f.db).count(), 1);

    // The second attempt uses the same road, so it also shows that the declined one gave the lock
    // back.
    deleted = r.road->deleteCase(key, [] { return QtFuture::makeReadyFuture(true); });
    QTRY_VERIFY(deleted.isFinished());
    QVERIFY(deleted.result());
    QCOMPARE(liuyaos(*r.f.db).count(), 0);
    QVERIFY(!r.lock.busy());
    QTRY_VERIFY(!r.pageOnScreen());
}

void CaseOperationRoadTest::deleteFailureSaysSo() {
    Road r;
    const Liuyao stored = r.f.putDirect(sampleLiuyao());
    const SavedCaseKey key = SavedCaseKey::make(stored.id, u"liuyao"_s, ready(r.f.store));
    QObject watcher;
    r.container.watch(caseRecordProvider(key), &watcher, [](const auto&) {});
    // Only the provider fails from here on; the key and the fixture already hold a working store,
    // so the case can still be counted below.
    r.storeFails = true;
    const QFuture<bool> deleted = r.road->deleteCase(key, [] { return QtFuture::makeReadyFuture(true); });
    QTRY_VERIFY(deleted.isFinished());
    QVERIFY(!deleted.result());
    QCOMPARE(r.window.snack(), u"删除失败，请重试。"_s);
    QCOMPARE(liuyaos(*r.f.db).count(), 1);
    // The failure path has to return the lock too, otherwise the pager would stay blocked after
    // the message.
    QVERIFY(!r.lock.busy());
}

QIWU_TEST_MAIN(CaseOperationRoadTest)
#include "case_operation_road_test.moc"
