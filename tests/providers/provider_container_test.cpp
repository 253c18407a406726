/*
 * Checks how a ProviderContainer builds, refreshes, shares and disposes the state of its holders.
 * The holders are declared at file scope, and their builders count their runs in the global `g`,
 * while loads and streams leave their promises and emitters in global vectors. A test therefore
 * decides itself when a load ends or a stream speaks, then compares the values seen with the
 * number of builds and disposals. Watched rebuilds and sweeps wait for the event loop, which
 * `turn()` runs, whereas reads bring a stale holder up to date at once. `init()` must reset the
 * globals before each test.
 */
#include "providers/provider_container.h"

#include <QObject>
#include <QPromise>
#include <QtConcurrent>
#include <QtTest>

#include "support/test_registry.h"

#include <memory>
#include <stdexcept>
#include <vector>

using namespace qiwu;
using namespace Qt::StringLiterals;

namespace {

// A failure that carries the sentence a user would read.
struct TestUserError : std::runtime_error {
    // what() is the same text for each failure, so tests that care which failure arrived compare
    // `sentence`.
    explicit TestUserError(QString s) : std::runtime_error("user error"), sentence(std::move(s)) {}
    QString sentence;
};

// Builder runs and disposals since the last init(). autoDisposals is shared by autoLoadProvider,
// autoProvider and autoOuterProvider, so a test that used two of them at once would see their sum.
// failBuild is no count but the switch that makes flakyProvider throw.
struct Counts {
    int parityBuilds = 0;
    int labelBuilds = 0;
    int loadBuilds = 0;
    int doubledBuilds = 0;
    int keptDisposals = 0;
    int autoDisposals = 0;
    int autoBuilds = 0;
    int keptBuilds = 0;
    int inputDisposals = 0;
    int familyBuilds = 0;
    int titleBuilds = 0;
    int titleDisposals = 0;
    int unrelatedBuilds = 0;
    int streamDisposals = 0;
    int followerBuilds = 0;
    int accountBuilds = 0;
    bool failBuild = false;
};
Counts g;

// Promises of the async builds, completed by the tests.
std::vector<std::shared_ptr<QPromise<int>>> g_loads;
// Kept apart from g_loads because the promise type differs; the index in either vector is the
// order in which the builds ran.
std::vector<std::shared_ptr<QPromise<QString>>> g_accountLoads;
std::vector<Emitter<int>> g_emitters;

// Hands out a future that stays unfinished until the test completes its promise. The vector holds
// the only lasting reference to that promise: dropping it unfinished cancels the future, since
// that is what QPromise does on destruction.
template <class T>
QFuture<T> pendingLoad(std::vector<std::shared_ptr<QPromise<T>>>& into) {
    auto p = std::make_shared<QPromise<T>>();
    p->start();
    into.push_back(p);
    return p->future();
}

// The result must go in before finish(), because a finished promise takes no more results.
template <class T>
void finishWith(QPromise<T>& p, T value) {
    p.addResult(std::move(value));
    p.finish();
}

// Storing the exception does not end the promise; finish() does, and only then do waiters see a
// finished future.
template <class T>
void failWith(QPromise<T>& p, const QString& sentence) {
    p.setException(std::make_exception_ptr(TestUserError(sentence)));
    p.finish();
}

// One event-loop pass: posted rebuilds and sweeps run.
void turn() {
    // Posted events are delivered first, then whatever else is ready. Work that posts further
    // events may need another pass, which is why some tests call this twice or poll with QTRY_
    // macros.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace

// ---- holders -------------------------------------------------------------

const StateProvider<int> counterProvider([](const Ref&) { return 0; }, {.name = "counter"});
// The middle of the chain counter, parity, label. Different counters can give the same parity, for
// example 0 and 2 both give 0, which lets a test tell "recomputed" from "changed".
const Provider<int> parityProvider(
    [](const Ref& ref) {
        ++g.parityBuilds;
        return ref.watch(counterProvider) % 2;
    },
    {.name = "parity"});
const Provider<QString> labelProvider(
    [](const Ref& ref) {
        ++g.labelBuilds;
        return ref.watch(parityProvider) ? u"odd"_s : u"even"_s;
    },
    {.name = "label"});

// The counter is watched before the throw, so even a failed build has its dependency on record and
// a later change of the counter makes it run again.
const Provider<int> flakyProvider([](const Ref& ref) {
    const int v = ref.watch(counterProvider);
    if (g.failBuild)
        throw TestUserError(u"读取失败"_s);
    return v;
});
const Provider<int> flakyPlusOneProvider([](const Ref& ref) { return ref.watch(flakyProvider) + 1; });

// A namespace-scope const has internal linkage unless declared extern, and A's builder has to name
// B before B is defined. The builders run only on a read, so the order in which the two objects
// are constructed does not matter.
extern const Provider<int> cycleBProvider;
const Provider<int> cycleAProvider([](const Ref& ref) { return ref.watch(cycleBProvider) + 1; }, {.name = "cycleA"});
const Provider<int> cycleBProvider([](const Ref& ref) { return ref.watch(cycleAProvider) + 1; }, {.name = "cycleB"});

const FutureProvider<int> loadProvider(
    [](const Ref&) {
        ++g.loadBuilds;
        return pendingLoad(g_loads);
    },
    {.name = "load"});
const FutureProvider<int> autoLoadProvider(
    [](const Ref& ref) {
        ref.onDispose([] { ++g.autoDisposals; });
        return pendingLoad(g_loads);
    },
    {.name = "autoLoad", .lifetime = Lifetime::AutoDispose});
// Follows the builds of loadProvider through its future. When the load fails, the continuation is
// skipped and the exception passes through to this holder's own future.
const FutureProvider<int> doubledProvider(
    [](const Ref& ref) {
        ++g.doubledBuilds;
        return ref.watchFuture(loadProvider).then([](int v) { return v * 2; });
    },
    {.name = "doubled"});
// Throws on a pool thread. TestUserError is not a QException, and QtConcurrent carries such
// exceptions inside a QUnhandledException, so the container has to unwrap it for errorAs to find
// the type.
const FutureProvider<int> workerFailureProvider([](const Ref&) {
    return QtConcurrent::run([]() -> int { throw TestUserError(u"网络不可用"_s); });
});

// The emitter is copied out of the builder, one for each build, so a test can also push through
// the emitter of a build that has already ended.
const StreamProvider<int> streamProvider(
    [](const Ref& ref, Emitter<int> emitter) {
        g_emitters.push_back(emitter);
        ref.onDispose([] { ++g.streamDisposals; });
    },
    {.name = "stream"});
// Its future completes with the stream's first value; each later value is a new input and rebuilds
// it.
const FutureProvider<int> streamFollowerProvider([](const Ref& ref) {
    ++g.followerBuilds;
    return ref.watchFuture(streamProvider);
});

const Provider<int> keptProvider([](const Ref& ref) {
    ++g.keptBuilds;
    ref.onDispose([] { ++g.keptDisposals; });
    return 1;
});
const Provider<int> autoProvider(
    [](const Ref& ref) {
        ++g.autoBuilds;
        ref.onDispose([] { ++g.autoDisposals; });
        return 2;
    },
    {.lifetime = Lifetime::AutoDispose});
const Provider<int> autoInputProvider(
    [](const Ref& ref) {
        ref.onDispose([] { ++g.inputDisposals; });
        return 3;
    },
    {.lifetime = Lifetime::AutoDispose});
// Watches one auto-dispose holder from another and yields 3 + 1 = 4. The two count their disposals
// in different fields, so a test can see each of them go.
const Provider<int> autoOuterProvider(
    [](const Ref& ref) {
        ref.onDispose([] { ++g.autoDisposals; });
        return ref.watch(autoInputProvider) + 1;
    },
    {.lifetime = Lifetime::AutoDispose});

// A key is compared by value. Equality and qHash must cover the same fields, or equal keys could
// miss each other's state in a hash.
struct CaseKey {
    int id;
    QString type;
    friend bool operator==(const CaseKey&, const CaseKey&) = default;
    friend size_t qHash(const CaseKey& k, size_t seed) { return qHashMulti(seed, k.id, k.type); }
};
const ProviderFamily<QString, CaseKey> caseTitleFamily(
    [](const Ref&, const CaseKey& key) {
        ++g.familyBuilds;
        return key.type + u'#' + QString::number(key.id);
    },
    {.name = "caseTitle", .lifetime = Lifetime::AutoDispose});
const StateProviderFamily<int, QString> tallyFamily([](const Ref&, const QString&) { return 0; });

const StateProvider<QString> recordProvider([](const Ref&) { return u"new"_s; }, {.name = "record"});
// The dispose callback belongs to one build, not to the holder: it runs when a rebuild replaces
// that build as well as when the holder goes.
const Provider<QString> titleProvider(
    [](const Ref& ref) {
        ++g.titleBuilds;
        ref.onDispose([] { ++g.titleDisposals; });
        return u"title:"_s + ref.watch(recordProvider);
    },
    {.name = "title"});
// The value is the build number itself, so reading 1 again shows that nothing was built a second
// time.
const Provider<int> unrelatedProvider([](const Ref&) { return ++g.unrelatedBuilds; });

// append() works from the current state, whichever class supplied it; a subclass replaces only the
// starting text through initial().
class DraftNotifier : public Notifier<QString> {
public:
    QString build(const Ref&) override { return initial(); }
    void append(const QString& s) { set(state() + s); }

protected:
    virtual QString initial() const { return u"blank"_s; }
};
class SeededDraft final : public DraftNotifier {
public:
    explicit SeededDraft(QString seed) : m_seed(std::move(seed)) {}

protected:
    QString initial() const override { return m_seed; }

private:
    QString m_seed;
};
const NotifierProvider<DraftNotifier> draftProvider;

// signIn() sets data directly, even while the future from build() is still pending, which sets up
// the race that asyncNotifierStateWinsOverPendingLoad checks.
class AccountNotifier final : public AsyncNotifier<QString> {
public:
    QFuture<QString> build(const Ref&) override {
        ++g.accountBuilds;
        return pendingLoad(g_accountLoads);
    }
    void signIn(const QString& name) { setState(AsyncValue<QString>::data(name)); }
};
const AsyncNotifierProvider<AccountNotifier> accountProvider;

// ---- tests ---------------------------------------------------------------

class ProviderContainerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    // dependencies
    void dependentRebuiltOncePerTurnAndReadsAreFreshAtOnce();
    void unchangedValueStopsPropagation();
    void syncBuilderFailureIsRethrownAndRetried();
    void cycleBecomesErrorNotCrash();
    void watcherCallbacksRunAfterBuildsNotInside();

    // asynchronous holders
    void loadEndsInDataOrError_data();
    void loadEndsInDataOrError();
    void workerFailureArrivesUnwrapped();
    void invalidatingFailedLoadRetriesAndReloadKeepsData();
    void staleLoadIsIgnored();
    void watchFutureDependentFollowsBuildsNotLoading();
    void streamPushesValuesUntilItsBuildEnds();
    void asyncNotifierStateWinsOverPendingLoad();

    // lifetime
    void lastWatcherLeavingDisposes_data();
    void lastWatcherLeavingDisposes();
    void quickRewatchKeepsState();
    void autoDisposeInputLivesWhileDependentIsWatched();
    void awaitKeepsAutoDisposeHolderUntilSettled();

    // families, overrides, watching
    void familyHasOneStatePerKey();
    void scopedOverrideReplacesHolderAndDependentsOnlyInChild();
    void scopedNotifierOverrideAndChildTeardown();
    void watchStopsWhenContextIsDestroyed();
};

// Qt Test runs this before each test function and each data row. The containers are locals of the
// tests, so their final disposals have been counted before the reset and cannot leak into the next
// test.
void ProviderContainerTest::init() {
    g = Counts{};
    g_loads.clear();
    g_accountLoads.clear();
    g_emitters.clear();
}

void ProviderContainerTest::dependentRebuiltOncePerTurnAndReadsAreFreshAtOnce() {
    ProviderContainer c;
    QObject view;
    QStringList seen;
    // watch() returns the current value and leaves the callback for later changes, which is why
    // "even" never appears in `seen`.
    QCOMPARE(c.watch(labelProvider, &view, [&](const QString& s) { seen << s; }), u"even"_s);
    QCOMPARE(g.labelBuilds, 1);

    // Three writes before one turn cost one rebuild: with the build made by watch(), parity and
    // label each reach 2. Only the last value counts, 3 % 2 = 1, so the watcher hears "odd" once.
    c.notifier(counterProvider)->set(1);
    c.notifier(counterProvider)->set(2);
    c.notifier(counterProvider)->set(3);
    turn();
    QCOMPARE(g.parityBuilds, 2);
    QCOMPARE(g.labelBuilds, 2);
    QCOMPARE(seen, QStringList{u"odd"_s});

    // A read right after a write sees the write, without waiting for a turn.
    c.notifier(counterProvider)->set(4);
    QCOMPARE(c.read(labelProvider), u"even"_s);
}

void ProviderContainerTest::unchangedValueStopsPropagation() {
    ProviderContainer c;
    QObject view;
    int labelCalls = 0;
    c.watch(labelProvider, &view, [&](const QString&) { ++labelCalls; });

    // parity is recomputed (0 -> 0) but label, which reads only parity, is not.
    c.notifier(counterProvider)->set(2);
    turn();
    // The two parity builds are 0 % 2 and 2 % 2. Both give 0, so label stays at its first build.
    QCOMPARE(g.parityBuilds, 2);
    QCOMPARE(g.labelBuilds, 1);
    QCOMPARE(labelCalls, 0);

    // Setting the same value again changes nothing at all.
    c.notifier(counterProvider)->set(2);
    turn();
    QCOMPARE(g.parityBuilds, 2);
}

void ProviderContainerTest::syncBuilderFailureIsRethrownAndRetried() {
    ProviderContainer c;
    g.failBuild = true;
    QVERIFY_THROWS_EXCEPTION(TestUserError, c.read(flakyProvider));
    QVERIFY_THROWS_EXCEPTION(TestUserError, c.read(flakyPlusOneProvider));

    // Resetting the flag is invisible to the container, which tracks only watched holders; without
    // invalidate() the failure would have no reason to be retried. The counter is still 0, so the
    // dependent reads 0 + 1 = 1.
    g.failBuild = false;
    c.invalidate(flakyProvider);
    QCOMPARE(c.read(flakyPlusOneProvider), 1);

    // A dependent in error also recovers when its input changes.
    g.failBuild = true;
    c.notifier(counterProvider)->set(5);
    QVERIFY_THROWS_EXCEPTION(TestUserError, c.read(flakyPlusOneProvider));
    g.failBuild = false;
    // No invalidate() here: the changed counter alone retries both holders, giving 6 + 1 = 7.
    c.notifier(counterProvider)->set(6);
    QCOMPARE(c.read(flakyPlusOneProvider), 7);
}

// Building A asks for B, whose builder asks for A while A is still being built. That must surface
// as std::logic_error instead of endless recursion, whichever end is read first.
void ProviderContainerTest::cycleBecomesErrorNotCrash() {
    ProviderContainer c;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, c.read(cycleAProvider));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, c.read(cycleBProvider));
    QCOMPARE(c.read(labelProvider), u"even"_s);  // the container still works
}

void ProviderContainerTest::watcherCallbacksRunAfterBuildsNotInside() {
    ProviderContainer c;
    QObject view;
    QStringList labelsSeen;
    c.read(labelProvider);
    // parity's watcher reads label, and parity is rebuilt inside label's
    // builder; the callback must wait until that build is done.
    c.watch(parityProvider, &view, [&](int) { labelsSeen << c.read(labelProvider); });
    c.notifier(counterProvider)->set(1);  // parity is only marked; nobody rebuilt it yet
    c.invalidate(labelProvider);
    // This read rebuilds label, which in turn rebuilds parity from 0 to 1 and so makes the
    // watcher's callback due. No turn() follows before the checks, so the callback must have run
    // by the time read() returns. Its own read of label finds the finished build, keeping
    // labelBuilds at 2.
    QCOMPARE(c.read(labelProvider), u"odd"_s);
    QCOMPARE(g.labelBuilds, 2);
    QCOMPARE(labelsSeen, QStringList{u"odd"_s});
}

void ProviderContainerTest::loadEndsInDataOrError_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("data") << false;
    QTest::newRow("error") << true;
}

void ProviderContainerTest::loadEndsInDataOrError() {
    QFETCH(bool, fails);
    ProviderContainer c;
    QObject view;
    QList<AsyncValue<int>> seen;
    const AsyncValue<int> first = c.watch(loadProvider, &view, [&](const AsyncValue<int>& v) { seen << v; });
    QVERIFY(first.isLoading());
    QVERIFY(!first.hasValue() && !first.hasError());
    // Requested while the load is still open, so this checks that an early waiter is served too,
    // and not only one that comes after the load has settled.
    QFuture<int> awaited = c.readFuture(loadProvider);
    QVERIFY(!awaited.isFinished());

    if (fails)
        failWith(*g_loads.at(0), u"数据库打不开"_s);
    else
        finishWith(*g_loads.at(0), 7);
    // The loading state was the return value of watch(), so settling is the one and only delivery.
    QTRY_COMPARE(seen.size(), 1);
    QTRY_VERIFY(awaited.isFinished());

    const AsyncValue<int> now = c.read(loadProvider);
    QVERIFY(!now.isLoading());
    QCOMPARE(now.hasError(), fails);
    if (fails) {
        QCOMPARE(now.errorAs<TestUserError>()->sentence, u"数据库打不开"_s);
        // errorAs gives null for a type that does not match: TestUserError derives from
        // std::runtime_error, not std::logic_error.
        QVERIFY(!now.errorAs<std::logic_error>());
        QVERIFY_THROWS_EXCEPTION(TestUserError, awaited.result());
    } else {
        QCOMPARE(now.value(), 7);
        QCOMPARE(awaited.result(), 7);
        // Settled: awaiting again is immediate.
        QVERIFY(c.readFuture(loadProvider).isFinished());
    }
    QCOMPARE(g.loadBuilds, 1);
}

void ProviderContainerTest::workerFailureArrivesUnwrapped() {
    ProviderContainer c;
    // The first read starts the worker. The holder is not auto-dispose, so the repeated reads
    // below look at that same build and do not start new ones.
    c.read(workerFailureProvider);
    QTRY_VERIFY(c.read(workerFailureProvider).hasError());
    const auto failure = c.read(workerFailureProvider).errorAs<TestUserError>();
    QVERIFY(failure);
    QCOMPARE(failure->sentence, u"网络不可用"_s);
}

void ProviderContainerTest::invalidatingFailedLoadRetriesAndReloadKeepsData() {
    ProviderContainer c;
    QObject view;
    c.watch(loadProvider, &view, [](const AsyncValue<int>&) {});
    failWith(*g_loads.at(0), u"打不开"_s);
    QTRY_VERIFY(c.read(loadProvider).hasError());

    // The retry of a failed opening.
    c.invalidate(loadProvider);
    // Nothing was ever loaded, so the retry shows plain loading: the old error is dropped, unlike
    // old data, which a reload keeps. This read also starts the second build, without a turn.
    QVERIFY(c.read(loadProvider).isLoading());
    QVERIFY(!c.read(loadProvider).hasError());
    QCOMPARE(g.loadBuilds, 2);
    finishWith(*g_loads.at(1), 8);
    QTRY_COMPARE(c.read(loadProvider).valueOr(-1), 8);

    // Reloading shows the old data under a loading mark.
    c.invalidate(loadProvider);
    const AsyncValue<int> reloading = c.read(loadProvider);
    QVERIFY(reloading.isLoading());
    QCOMPARE(reloading.valueOr(-1), 8);
}

void ProviderContainerTest::staleLoadIsIgnored() {
    ProviderContainer c;
    QObject view;
    c.watch(loadProvider, &view, [](const AsyncValue<int>&) {});
    c.invalidate(loadProvider);  // e.g. a database import while the first opening runs
    // invalidate() only marks the holder; the read starts the second build, so two loads are now
    // open at once.
    c.read(loadProvider);
    QCOMPARE(g_loads.size(), size_t(2));

    finishWith(*g_loads.at(0), 1);  // the obsolete opening ends late
    // The late result needs a chance to arrive, otherwise the loading check below would pass
    // without proving that it was ignored.
    turn();
    turn();
    QVERIFY(c.read(loadProvider).isLoading());
    finishWith(*g_loads.at(1), 2);
    QTRY_COMPARE(c.read(loadProvider).valueOr(-1), 2);
}

void ProviderContainerTest::watchFutureDependentFollowsBuildsNotLoading() {
    ProviderContainer c;
    QObject view;
    c.watch(doubledProvider, &view, [](const AsyncValue<int>&) {});
    QVERIFY(c.read(doubledProvider).isLoading());

    finishWith(*g_loads.at(0), 5);
    QTRY_COMPARE(c.read(doubledProvider).valueOr(-1), 10);
    QCOMPARE(g.doubledBuilds, 1);  // not rebuilt when its input merely finished loading

    // The input is replaced (a database import): the dependent loads again.
    c.invalidate(loadProvider);
    // The dependent is rebuilt in the posted pass, and the count is checked before any read could
    // trigger that rebuild.
    turn();
    QCOMPARE(g.doubledBuilds, 2);
    QVERIFY(c.read(doubledProvider).isLoading());
    failWith(*g_loads.at(1), u"打不开"_s);
    QTRY_VERIFY(c.read(doubledProvider).hasError());
    QCOMPARE(c.read(doubledProvider).errorAs<TestUserError>()->sentence, u"打不开"_s);
}

void ProviderContainerTest::streamPushesValuesUntilItsBuildEnds() {
    ProviderContainer c;
    QObject view;
    QList<int> seen;
    c.watch(streamProvider, &view, [&](const AsyncValue<int>& v) {
        if (!v.isLoading())
            seen << v.value();
    });
    c.watch(streamFollowerProvider, &view, [](const AsyncValue<int>&) {});
    QCOMPARE(g_emitters.size(), size_t(1));
    const Emitter<int> first = g_emitters.at(0);

    first.data(1);
    first.data(2);
    // Checked without a turn: each data() call reaches the watcher before it returns, so 1 and 2
    // arrive separately and are not merged into the last one.
    QCOMPARE(seen, (QList<int>{1, 2}));
    turn();
    QTRY_COMPARE(c.read(streamFollowerProvider).valueOr(-1), 2);
    QCOMPARE(g.followerBuilds, 2);  // the first value completed its build, the second rebuilt it

    c.invalidate(streamProvider);
    // invalidate() ends the running build at once, dispose callback included, although the next
    // build starts only in the turn below.
    QCOMPARE(g.streamDisposals, 1);
    QVERIFY(!first.active());
    first.data(99);  // a subscription that outlived its build
    turn();
    // The stream is still watched, so the turn has rebuilt it and the new build has left a second
    // emitter.
    QCOMPARE(g_emitters.size(), size_t(2));
    g_emitters.at(1).data(3);
    QCOMPARE(seen, (QList<int>{1, 2, 3}));
    QCOMPARE(c.read(streamProvider).value(), 3);
}

void ProviderContainerTest::asyncNotifierStateWinsOverPendingLoad() {
    ProviderContainer c;
    QVERIFY(c.read(accountProvider).isLoading());
    AccountNotifier* account = c.notifier(accountProvider);
    account->signIn(u"li"_s);
    QCOMPARE(c.read(accountProvider).value(), u"li"_s);

    // The load that began before the sign-in ends afterwards; its "stale" must not replace "li".
    finishWith(*g_accountLoads.at(0), u"stale"_s);
    turn();
    turn();
    QCOMPARE(c.read(accountProvider).value(), u"li"_s);

    // Rebuilding runs build() again on the same object.
    c.invalidate(accountProvider);
    c.read(accountProvider);
    QCOMPARE(g.accountBuilds, 2);
    // The notifier object survives a rebuild, so a pointer taken earlier stays good while the
    // container keeps that state.
    QCOMPARE(c.notifier(accountProvider), account);
}

void ProviderContainerTest::lastWatcherLeavingDisposes_data() {
    QTest::addColumn<bool>("autoDispose");
    QTest::newRow("kept alive") << false;
    QTest::newRow("auto-dispose") << true;
}

void ProviderContainerTest::lastWatcherLeavingDisposes() {
    QFETCH(bool, autoDispose);
    const Provider<int>& holder = autoDispose ? autoProvider : keptProvider;
    int& disposals = autoDispose ? g.autoDisposals : g.keptDisposals;
    int& builds = autoDispose ? g.autoBuilds : g.keptBuilds;
    {
        ProviderContainer c;
        // The contexts are on the heap so the test can end each watch by deleting its context at a
        // chosen moment.
        auto* a = new QObject;
        auto* b = new QObject;
        c.watch(holder, a, [](int) {});
        c.watch(holder, b, [](int) {});
        delete a;
        turn();
        QCOMPARE(disposals, 0);
        delete b;
        QCOMPARE(disposals, 0);  // not before the end of the turn
        turn();
        QCOMPARE(disposals, autoDispose ? 1 : 0);
        QCOMPARE(c.exists(holder), !autoDispose);

        c.read(holder);
        // The auto-dispose holder lost its state in the sweep, so the read builds it again, making
        // 2; the kept one answers from its first build.
        QCOMPARE(builds, autoDispose ? 2 : 1);
    }
    // The container's end disposes what is left (the auto-dispose holder
    // from the read above was not swept yet).
    QCOMPARE(disposals, autoDispose ? 2 : 1);
}

void ProviderContainerTest::quickRewatchKeepsState() {
    ProviderContainer c;
    auto* first = new QObject;
    c.watch(autoProvider, first, [](int) {});
    // From here until the next watch nobody watches the holder. It survives because the sweep runs
    // only in the turn and finds it watched again by then.
    delete first;
    QObject second;
    c.watch(autoProvider, &second, [](int) {});
    turn();
    QCOMPARE(g.autoDisposals, 0);
    QCOMPARE(g.autoBuilds, 1);
}

void ProviderContainerTest::autoDisposeInputLivesWhileDependentIsWatched() {
    ProviderContainer c;
    auto* view = new QObject;
    QCOMPARE(c.watch(autoOuterProvider, view, [](int) {}), 4);
    // Gives a sweep the chance to take the input, which no QObject watches; being watched by
    // autoOuterProvider has to be enough to keep it.
    turn();
    QCOMPARE(g.inputDisposals, 0);
    delete view;
    // One turn must clear the whole chain: the outer holder goes, which leaves the input without a
    // watcher, and then the input goes too.
    turn();
    QCOMPARE(g.autoDisposals, 1);
    QCOMPARE(g.inputDisposals, 1);
    QVERIFY(!c.exists(autoInputProvider));
}

void ProviderContainerTest::awaitKeepsAutoDisposeHolderUntilSettled() {
    ProviderContainer c;
    // Nothing watches this holder. The unfinished future alone must carry it through the next
    // turn, and once the load has settled that protection ends.
    QFuture<int> f = c.readFuture(autoLoadProvider);
    turn();
    QCOMPARE(g.autoDisposals, 0);
    finishWith(*g_loads.at(0), 4);
    QTRY_VERIFY(f.isFinished());
    QCOMPARE(f.result(), 4);
    turn();
    QCOMPARE(g.autoDisposals, 1);
}

void ProviderContainerTest::familyHasOneStatePerKey() {
    ProviderContainer c;
    QObject view;
    c.watch(caseTitleFamily({1, u"bazi"_s}), &view, [](const QString&) {});
    QCOMPARE(c.read(caseTitleFamily({2, u"liuyao"_s})), u"liuyao#2"_s);
    QCOMPARE(c.read(caseTitleFamily({1, u"bazi"_s})), u"bazi#1"_s);
    // Three lookups but two keys: the second {1, "bazi"} is a new object, yet equal to the first,
    // so it finds the existing state.
    QCOMPARE(g.familyBuilds, 2);
    turn();  // the unwatched member is disposed, the watched one kept
    QVERIFY(c.exists(caseTitleFamily({1, u"bazi"_s})));
    QVERIFY(!c.exists(caseTitleFamily({2, u"liuyao"_s})));

    // tallyFamily has no auto-dispose lifetime and its members are addressed by text; a write to
    // one must leave its neighbour at the initial 0.
    c.notifier(tallyFamily(u"bazi"_s))->set(5);
    QCOMPARE(c.read(tallyFamily(u"bazi"_s)), 5);
    QCOMPARE(c.read(tallyFamily(u"liuyao"_s)), 0);
}

void ProviderContainerTest::scopedOverrideReplacesHolderAndDependentsOnlyInChild() {
    ProviderContainer root;
    QCOMPARE(root.read(titleProvider), u"title:new"_s);
    QCOMPARE(root.read(unrelatedProvider), 1);
    {
        // Only recordProvider is overridden, but titleProvider watches it, so the page needs a
        // title of its own. unrelatedProvider does not depend on the override and comes from the
        // root.
        ProviderContainer page(&root, {recordProvider.overrideWith([](const Ref&) { return u"saved"_s; })});
        QCOMPARE(page.read(titleProvider), u"title:saved"_s);
        QCOMPARE(page.read(unrelatedProvider), 1);  // shared, not built again
        QCOMPARE(g.unrelatedBuilds, 1);

        page.notifier(recordProvider)->set(u"edited"_s);
        QCOMPARE(page.read(titleProvider), u"title:edited"_s);
        QCOMPARE(root.read(recordProvider), u"new"_s);
        QCOMPARE(root.read(titleProvider), u"title:new"_s);

        // The reverse direction: a write in the root must not reach the page, whose title follows
        // its own record.
        root.notifier(recordProvider)->set(u"other"_s);
        QCOMPARE(page.read(titleProvider), u"title:edited"_s);
        QCOMPARE(root.read(titleProvider), u"title:other"_s);

        // A grandchild without overrides shares the page's state.
        ProviderContainer dialog(&page, {});
        // The dialog is declared after the page and so destroyed before it, as a child that
        // borrows its parent's state has to be.
        QCOMPARE(dialog.read(titleProvider), u"title:edited"_s);
        QCOMPARE(dialog.notifier(recordProvider), page.notifier(recordProvider));
    }
    // The page's own title was disposed with it; the root's lives on.
    QCOMPARE(g.titleDisposals, 3);  // root's "new", page's "saved", page's "edited" builds
    QCOMPARE(root.read(titleProvider), u"title:other"_s);
}

void ProviderContainerTest::scopedNotifierOverrideAndChildTeardown() {
    ProviderContainer root;
    auto page = std::make_unique<ProviderContainer>(
        &root, QList<ProviderOverride>{draftProvider.overrideWith([] { return std::make_unique<SeededDraft>(u"seed"_s); })});
    QObject view;
    QStringList seen;
    // The starting text "seed" is returned here, not delivered, so `seen` begins with the first
    // append.
    page->watch(draftProvider, &view, [&](const QString& s) { seen << s; });
    page->notifier(draftProvider)->append(u"!"_s);
    QCOMPARE(seen, QStringList{u"seed!"_s});
    QCOMPARE(root.read(draftProvider), u"blank"_s);

    // A QPointer turns null when its object is destroyed, so it shows whether the page's notifier
    // went with the page; a raw pointer could not be tested afterwards.
    QPointer<DraftNotifier> pageDraft = page->notifier(draftProvider);
    page.reset();
    QVERIFY(pageDraft.isNull());
    root.notifier(draftProvider)->append(u"?"_s);
    QCOMPARE(seen, QStringList{u"seed!"_s});  // the page's watch went with the page's state
    QCOMPARE(root.read(draftProvider), u"blank?"_s);
}

void ProviderContainerTest::watchStopsWhenContextIsDestroyed() {
    ProviderContainer c;
    auto* widget = new QObject;
    // As a child of the widget it would be deleted along with it. Deleting it earlier takes it off
    // the widget's child list, so it is not deleted twice.
    auto* recordWatch = new QObject(widget);  // a watch the widget can end on its own
    QList<int> byWidget;
    QList<int> byRecordWatch;
    c.watch(counterProvider, widget, [&](int v) { byWidget << v; });
    c.watch(counterProvider, recordWatch, [&](int v) { byRecordWatch << v; });

    // Writes reach watchers without a turn, so each value goes to whoever is alive at that moment:
    // 1 to both, 2 to the widget only, 3 to neither.
    c.notifier(counterProvider)->set(1);
    delete recordWatch;
    c.notifier(counterProvider)->set(2);
    delete widget;
    c.notifier(counterProvider)->set(3);
    QCOMPARE(byWidget, (QList<int>{1, 2}));
    QCOMPARE(byRecordWatch, QList<int>{1});
}

QIWU_TEST_GUILESS_MAIN(ProviderContainerTest)
#include "provider_container_test.moc"
