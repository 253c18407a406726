// Following a saved case through the state container: changes of the same
// record, its deletion or replacement (after which the stream has ended), a
// store that fails, and the visible-record check before a save or delete.
#include "providers/case_record_provider.h"

#include <QPromise>
#include <QtTest>

#include "support/test_registry.h"

#include "service/case_store_fixture.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using RecordValue = AsyncValue<std::optional<CaseModel>>;

// A state without a value and a state holding an empty record both give nullopt, so a match on
// nullopt alone does not tell loading from deleted. The std::get accepts a Liuyao only, so use
// this with keys of type liuyao.
std::optional<QString> summaryOf(const RecordValue& v) {
    if (!v.hasValue() || !v.value()) return std::nullopt;
    return std::get<Liuyao>(*v.value()).summary;
}

}  // namespace

// Each test builds its own fixture, container and key, so no state passes between them and their
// order does not matter.
class CaseRecordProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsTheSameRecordUntilItIsGone();
    void anotherRecordUnderTheIdEndsTheStream();
    void missingCase();
    void storeThatFails();
    void visibleRecordWhileLoading();
    void keysCompareTheStoreFutureByIdentity();
};

void CaseRecordProviderTest::followsTheSameRecordUntilItIsGone() {
    // Declared first and so destroyed last: the watcher and the container go before the database
    // they follow.
    CaseDbFixture f;
    ProviderContainer container;
    Liuyao stored = f.putDirect(sampleLiuyao());
    // The store future is already finished, which lets the reads right after the watch compare
    // without waiting.
    const SavedCaseKey key = SavedCaseKey::make(stored.id, u"liuyao"_s, QtFuture::makeReadyFuture(f.store));
    QObject watcher;
    int deliveries = 0;
    container.watch(caseRecordProvider(key), &watcher, [&](const RecordValue&) { ++deliveries; });
    QCOMPARE(summaryOf(container.read(caseRecordProvider(key))), stored.summary);
    QCOMPARE(std::get<Liuyao>(requireVisibleCase(container, key)).id, stored.id);

    stored.summary = u"同一案例的新断语"_s;
    // The id set by the first put is still in `stored`, so this overwrites the same row.
    f.putDirect(stored);
    QTRY_COMPARE(summaryOf(container.read(caseRecordProvider(key))), stored.summary);

    // The version is computed from `stored`, which must therefore equal the row as last written.
    // The undo below names this deletion by its id, op-1.
    const OrderedJson deleted =
        f.store->deleteCase(CaseStore::versionOf(CaseStore::snapshotOf(stored)), u"op-1"_s, f.ref(u"liuyao"_s, stored.id));
    // Deletion shows as a value holding an empty record, not as an error.
    QTRY_VERIFY(!container.read(caseRecordProvider(key)).value());
    QIWU_EXPECT_CASE_ERROR(requireVisibleCase(container, key), u"not_found"_s, u"原案例已删除或变更，请重新打开。"_s);

    // Brought back under its id, the case does not revive the ended stream.
    f.store->undo(u"op-2"_s, u"op-1"_s);
    // Without this check the test would also pass if the undo had restored nothing.
    QVERIFY(liuyaos(*f.db).get(stored.id));
    // Counted after the undo but before its events are handled, so a late delivery would raise the
    // number.
    const int before = deliveries;
    // The commit's change signal is a posted event; handle everything posted.
    QCoreApplication::processEvents();
    // Handlers run by the first pass may post events of their own; this pass picks them up.
    QCoreApplication::processEvents();
    QVERIFY(!container.read(caseRecordProvider(key)).value());
    QCOMPARE(deliveries, before);
}

void CaseRecordProviderTest::anotherRecordUnderTheIdEndsTheStream() {
    CaseDbFixture f;
    ProviderContainer container;
    Liuyao stored = sampleLiuyao();
    stored.objectId = u"remote-1"_s;
    stored = f.putDirect(stored);
    const SavedCaseKey key = SavedCaseKey::make(stored.id, u"liuyao"_s, QtFuture::makeReadyFuture(f.store));
    QObject watcher;
    container.watch(caseRecordProvider(key), &watcher, [](const RecordValue&) {});
    // The copy keeps the id and changes only objectId, so the row is never absent and the
    // differing objectId alone must end the stream.
    Liuyao other = stored;
    other.objectId = u"remote-2"_s;
    f.putDirect(other);
    QTRY_VERIFY(!container.read(caseRecordProvider(key)).value());
}

void CaseRecordProviderTest::missingCase() {
    CaseDbFixture f;
    ProviderContainer container;
    const SavedCaseKey key = SavedCaseKey::make(404, u"bazi"_s, QtFuture::makeReadyFuture(f.store));
    QObject watcher;
    const RecordValue first = container.watch(caseRecordProvider(key), &watcher, [](const RecordValue&) {});
    // The state returned by watch itself is already settled: an id with no row is an empty value,
    // neither loading nor an error.
    QVERIFY(first.hasValue() && !first.value());
}

void CaseRecordProviderTest::storeThatFails() {
    ProviderContainer container;
    const SavedCaseKey key = SavedCaseKey::make(
        1, u"liuyao"_s,
        QtFuture::makeExceptionalFuture<CaseStorePointer>(std::make_exception_ptr(DbError(DbError::Kind::Io, 0, "x"))));
    QObject watcher;
    container.watch(caseRecordProvider(key), &watcher, [](const RecordValue&) {});
    QTRY_VERIFY(container.read(caseRecordProvider(key)).hasError());
    QVERIFY(container.read(caseRecordProvider(key)).errorAs<DbError>());
    // A failed store reports read_failed, which asks for a retry, while a deleted case reports
    // not_found.
    QIWU_EXPECT_CASE_ERROR(requireVisibleCase(container, key), u"read_failed"_s, u"暂时无法读取案例，请重试。"_s);
}

void CaseRecordProviderTest::visibleRecordWhileLoading() {
    CaseDbFixture f;
    const Liuyao stored = f.putDirect(sampleLiuyao());
    ProviderContainer container;
    QPromise<CaseStorePointer> opening;
    // Started but without a result, the promise keeps the key's store pending until finish()
    // below.
    opening.start();
    const SavedCaseKey key = SavedCaseKey::make(stored.id, u"liuyao"_s, opening.future());
    QObject watcher;
    container.watch(caseRecordProvider(key), &watcher, [](const RecordValue&) {});
    // Loading is refused with the same error as a failed read, so nothing is saved or deleted
    // before the record is visible.
    QIWU_EXPECT_CASE_ERROR(requireVisibleCase(container, key), u"read_failed"_s, u"暂时无法读取案例，请重试。"_s);
    opening.addResult(f.store);
    opening.finish();
    QTRY_VERIFY(container.read(caseRecordProvider(key)).hasValue());
    QCOMPARE(std::get<Liuyao>(requireVisibleCase(container, key)).id, stored.id);
}

void CaseRecordProviderTest::keysCompareTheStoreFutureByIdentity() {
    // A null store is enough, since keys are only compared here and no provider reads through
    // them.
    const CaseStoreFuture store = QtFuture::makeReadyFuture(CaseStorePointer());
    const SavedCaseKey key = SavedCaseKey::make(1, u"bazi"_s, store);
    SavedCaseKey copy = key;
    QVERIFY(copy == key);
    // Two calls of make with one future give unequal keys, while a copied key stays equal. Code
    // that follows a case has to keep its key and reuse it.
    QVERIFY(!(SavedCaseKey::make(1, u"bazi"_s, store) == key));  // a refreshed store future
    copy.type = u"liuyao"_s;
    QVERIFY(!(copy == key));
}

QIWU_TEST_GUILESS_MAIN(CaseRecordProviderTest)
#include "case_record_provider_test.moc"
