// How long the window is held at a time while an account's cases come in
// and are listed: 500 bazi and 500 liuyao cases on a real PocketBase, each
// with notes of `notes` characters (50 000, the most a case holds, or 20),
// and a program that shows both case lists as the window does (the bazi
// tab's list is built even when the tab is never opened).
//
// The meter is a shown window of the program's size (1100 x 760) that
// repaints its whole area continuously (a precise 1 ms timer asks for the
// paint): a block is the longest gap between two paints, so it counts
// whatever holds the event loop and whatever holds a paint, such as Qt's
// raster engine waiting for its shared thread pool. Qt's pool has two
// threads here, as on two cores. Run it where windows show (an X server,
// or QT_QPA_PLATFORM=offscreen).
//
// "first_sync_block_ms": the longest block during a first sign-in's full
// sync of all types, and "first_sync_s" that sync's whole time.
// "first_open_after_sync_ms": the longest block while the first case is
// opened after that sync (its record read and its editing session bound to
// the store) and an edit of it saved.
// "open_during_page_ms" and "save_during_page_ms": the same for a case
// opened (a liuyao case the first page stored), and for a new case saved
// through the editing session its page opened before the sync, while the
// bazi page of another first sync is being stored, each on a database of its
// own. "later_start_block_ms" and "later_start_sync_s": the same for a
// later start of the program over the first database (the lists built, then
// the full sync the start runs). "commit_block_ms": one case saved through
// the case store afterwards, until both lists have their new result.
// "other_sign_in_block_ms": the same from another account's sign-in over
// that database (the first account's 1 000 cases leave) until that
// account's sync has settled with its lists shown, empty.
//
// BM_StartAfterDownload: the first download as the program makes it, in a
// process of its own (the case database opened as start-up opens it, the
// lists shown, the full sync), which then quits the program's way.
// "wal_after_download_mb": the case database's write-ahead log as the sync
// ends; "wal_after_pause_mb" once every worker is idle; "wal_after_quit_mb"
// once that process has ended. Then a later start here over that file, as
// main starts the program (its window, start-up's workers, the case database
// opened ahead; no sync): "later_open_ms", until the case database has
// landed, and "later_open_block_ms", the longest block from the start
// through a liuyao case opened and both lists holding every case. It quits
// the program's way, so it runs last and once.
//
// BM_OpenAfterCutRemoval: a database of 500 bazi and 500 liuyao cases with
// notes of 50 000 characters, all from one account's records; another
// account signs in in a process of its own, which is killed as the removal
// of those cases has taken its first step (744 of them still on disk).
// "ordinary_open_ms": an opening of that database before, as the program
// opens it; "open_after_cut_removal_ms": the opening after the kill;
// "leaving_after_open": the cases of the first account that reads still
// find once opened, of either type (none: the opening deleted the rows the
// index was made anew without and hides the bazi ones, whose removal no
// step had reached); "resumed_removal_ms": from the open's end until the
// opening has removed those on its worker.
//
// The aim: no block over 200 ms with long notes on an idle machine, the sync
// no slower than before, and a log of a few MB at most once writes pause,
// none after a clean quit.
#include "../tests/service/sync_device.h"
#include "app_startup.h"
#include "model/case_list_query.h"
#include "providers/app_shutdown.h"
#include "providers/bazi_list_provider.h"
#include "providers/isar_provider.h"
#include "providers/liuyao_list_provider.h"
#include "service/agent_case_sync.h"
#include "service/case_database.h"
#include "service/case_editor_session.h"
#include "service/case_store.h"
#include "service/cases_set_aside.h"
#include "service/data_sync_internal.h"
#include "service/isar_database.h"
#include "utils/app_paths.h"
#include "utils/local_zone.h"
#include "utils/worker_pools.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

constexpr int kCasesPerType = 500;

// The longest time between two paints of a shown window of the program's
// size, from start() on: how long the window was held. The window repaints
// its whole area with QPainter::fillRect, asked for by a precise 1 ms timer,
// so each paint goes the way the program's paints go (through Qt's raster
// engine, which splits large fills over Qt's shared pool and waits for it).
class LoopGapMeter : public QObject {
public:
    LoopGapMeter() : m_window(*this) {
        m_window.resize(1100, 760);
        m_window.setWindowTitle(u"meter"_s);
        m_window.show();
        m_ask.setTimerType(Qt::PreciseTimer);
        m_ask.setInterval(1);
        QObject::connect(&m_ask, &QTimer::timeout, &m_window, qOverload<>(&QWidget::update));
        m_ask.start();
    }
    void start() {
        // The window shows its first paint before anything is measured.
        for (QDeadlineTimer shown(10000); m_paints == 0 && !shown.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_clock.start();
        m_lastNs = 0;
        m_longestNs = 0;
    }
    // The longest gap so far, the one still open included; ms.
    double longestMs() const {
        return double(std::max(m_longestNs, m_clock.nsecsElapsed() - m_lastNs)) / 1e6;
    }

private:
    class Window : public QWidget {
    public:
        explicit Window(LoopGapMeter& meter) : m_meter(meter) { setAttribute(Qt::WA_OpaquePaintEvent); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            m_light = !m_light;
            painter.fillRect(rect(), m_light ? QColor(0xfa, 0xfa, 0xfa) : QColor(0xf0, 0xf0, 0xf0));
            painter.end();
            m_meter.painted();
        }

    private:
        LoopGapMeter& m_meter;
        bool m_light = false;
    };

    void painted() {
        ++m_paints;
        if (!m_clock.isValid()) return;
        const qint64 now = m_clock.nsecsElapsed();
        m_longestNs = std::max(m_longestNs, now - m_lastNs);
        m_lastNs = now;
    }

    Window m_window;
    QTimer m_ask;
    QElapsedTimer m_clock;
    qint64 m_paints = 0;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

// Notes of `length` characters of Chinese text, different for each case:
// words of two or three characters drawn from 1 500 (as a language
// repeats its pieces, so the search index holds each piece many times),
// with a comma or a full stop every few words.
QString notesOf(int length, quint32 seed) {
    static const QList<QString> words = [] {
        QRandomGenerator random(7);
        QList<QString> made;
        for (int i = 0; i < 2000; ++i) {
            QString word;
            for (int c = 0, n = 2 + int(random.bounded(2)); c < n; ++c)
                word += QChar(char16_t(0x4E00 + 13 * random.bounded(1500)));
            made << word;
        }
        return made;
    }();
    QRandomGenerator random(seed);
    QString text;
    text.reserve(length + 4);
    for (int n = 1; text.size() < length; ++n) {
        text += words[int(random.bounded(qint64(words.size())))];
        if (n % 20 == 0)
            text += u'。';
        else if (n % 7 == 0)
            text += u'，';
    }
    text.truncate(length);
    return text;
}

OrderedJson backendBody(const PbTestUser& user, const OrderedJson& fields) {
    OrderedJson body = OrderedJson::object();
    body["id"] = agent_case_sync::newBackendId().toStdString();
    body["author"] = user.id.toStdString();
    for (const auto& [key, value] : fields.items()) body[key] = value;
    return body;
}

// The account's cases on the backend, made by plain POSTs six at a time;
// false when the server refused one.
bool makeBackendCases(const QUrl& base, const PbTestUser& user, int notes) {
    std::vector<std::pair<QString, QByteArray>> posts;
    const QDateTime made = QDateTime::currentDateTime();
    for (int i = 0; i < kCasesPerType; ++i) {
        Liuyao l;
        l.date = made.addSecs(-3600 * i);
        l.question = u"案例%1"_s.arg(i);
        l.zhuaGua = u"乾为天"_s;
        l.bianGua = u"天风姤"_s;
        l.yaoList = {YaoType::laoyang, YaoType::shaoyang, YaoType::shaoyang,
                     YaoType::shaoyang, YaoType::shaoyang, YaoType::shaoyang};
        l.tags = QStringList{u"事业"_s};
        l.summary = notesOf(notes, quint32(2 * i));
        l.createdAt = made;
        posts.emplace_back(u"liuyao"_s,
                           QByteArray::fromStdString(json_util::compactDump(backendBody(user, l.toJson()))));
        Bazi b = Bazi::create(made);
        b.name = u"命主%1"_s.arg(i);
        b.date = QDateTime(QDate(1990, 1 + i % 12, 1 + i % 28), QTime(i % 24, 0));
        b.siZhu = u"庚午 己卯 丙寅 戊子"_s;
        b.tags = QStringList{u"婚姻"_s};
        b.summary = notesOf(notes, quint32(2 * i + 1));
        posts.emplace_back(u"bazi"_s, QByteArray::fromStdString(json_util::compactDump(backendBody(user, b.toJson()))));
    }
    QNetworkAccessManager network;
    size_t next = 0;
    int inFlight = 0;
    int created = 0;
    std::function<void()> send = [&] {
        while (inFlight < 6 && next < posts.size()) {
            QUrl url = base;
            url.setPath(u"/api/collections/"_s + posts[next].first + u"/records"_s);
            QNetworkRequest request(url);
            request.setRawHeader("Authorization", user.token.toUtf8());
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            QNetworkReply* reply = network.post(request, posts[next++].second);
            ++inFlight;
            QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) ++created;
                reply->deleteLater();
                --inFlight;
                send();
            });
        }
    };
    send();
    waitUntil([&] { return inFlight == 0 && next == posts.size(); }, 1800000);
    return created == int(posts.size());
}

// A backend with an account that holds the cases, each with notes of
// `notes` characters; none, and the benchmark skipped, when that fails.
struct AccountWithCases {
    std::unique_ptr<PocketBaseServer> server;
    PbTestUser user;
};

std::optional<AccountWithCases> accountWithCases(benchmark::State& state, int notes) {
    QString why;
    AccountWithCases account{PocketBaseServer::obtain(true, &why), {}};
    if (!account.server) {
        state.SkipWithError(why.toStdString().c_str());
        return std::nullopt;
    }
    account.user = account.server->createUser(u"bench"_s);
    if (!makeBackendCases(account.server->url(), account.user, notes)) {
        state.SkipWithError("the backend refused a case");
        return std::nullopt;
    }
    return account;
}

// The program over the case database in `folder`, signed in to `user`'s
// account, with the two case lists shown as the window shows them.
struct Program {
    Program(const QUrl& endpoint, const QString& folder) {
        db = ObjectDatabase::open(caseCollectionSchemas(), folder, u"default"_s);
        CaseStore::ensureDatabaseId(*db);  // as the program's opening does (isarClient)
        prefs = std::make_unique<Preferences>(folder + u"/prefs.json"_s);
        PbEnvironment env{.endpoint = endpoint, .secrets = secrets, .preferences = prefs.get()};
        auto database = db;
        container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
            pbEnvironmentProvider.overrideWith([env](const Ref&) { return env; }),
            isarClientProvider.overrideWith([database](const Ref&) { return QtFuture::makeReadyFuture(database); })});
    }

    // The program's own opening: the case database of AppPaths' documents
    // folder, opened ahead on a worker as start-up opens it; `db` is set
    // once it has landed (opened()).
    explicit Program(const QUrl& endpoint) {
        prefs = std::make_unique<Preferences>(AppPaths::applicationSupportDir() + u"/prefs.json"_s);
        PbEnvironment env{.endpoint = endpoint, .secrets = secrets, .preferences = prefs.get()};
        container = std::make_unique<ProviderContainer>(
            QList<ProviderOverride>{pbEnvironmentProvider.overrideWith([env](const Ref&) { return env; })});
        openCaseDatabaseAhead(*container);
    }
    bool opened() {
        if (!db) {
            const auto value = container->read(isarClientProvider);
            if (value.hasValue()) db = value.value();
        }
        return db != nullptr;
    }

    void showLists() {
        container->watch(liuyaoListProvider, &page, [](const AsyncValue<LiuyaoRows>&) {});
        container->watch(baziListProvider, &page, [](const AsyncValue<BaziRows>&) {});
    }
    qsizetype listed() {
        const auto l = container->read(liuyaoListProvider);
        const auto b = container->read(baziListProvider);
        return (l.hasValue() ? l.value().size() : -1) + (b.hasValue() ? b.value().size() : -1);
    }
    void signInKept(const PbTestUser& user) {
        const OrderedJson record = {{"id", user.id.toStdString()}, {"collectionId", "_pb_users_auth_"}};
        const OrderedJson stored = {{"token", user.token.toStdString()}, {"model", record}};
        secrets->values.insert(u"pb_auth"_s, QString::fromStdString(json_util::compactDump(stored)));
        awaitResult(container->readFuture(authProvider));
    }
    // The full sync of all types, as the start runs it; seconds.
    double sync() {
        QElapsedTimer timer;
        timer.start();
        awaitDone(data_sync::syncData(*container), 1800000);
        waitUntil([this] { return syncIdle(*container); }, 1800000);
        return timer.nsecsElapsed() / 1e9;
    }

    Auth* auth() {
        container->read(authProvider);
        return container->notifier(authProvider);
    }

    // The case store the pages save through, for the signed-in user.
    std::shared_ptr<CaseStore> store(const PbTestUser& user) { return std::make_shared<CaseStore>(db, user.id); }

    // Opens the liuyao case `id` as its page does: the record read, and the
    // page's editing session bound to the store.
    std::unique_ptr<CaseEditorSession> openCase(const std::shared_ptr<CaseStore>& store, qint64 id) {
        auto session =
            std::make_unique<CaseEditorSession>(store->load(u"liuyao", id), QtFuture::makeReadyFuture(store));
        waitUntil([&] { return session->binding().isFinished(); });
        return session;
    }

    // Saves `record` through `session`, as 保存 does; false when it failed.
    bool save(CaseEditorSession& session, const std::shared_ptr<CaseStore>& store, const CaseModel& record) {
        QFuture<OrderedJson> saved = session.save(store, record);
        waitUntil([&] { return saved.isFinished(); });
        try {
            saved.waitForFinished();
        } catch (...) {
            return false;
        }
        return true;
    }

    std::shared_ptr<ObjectDatabase> db;
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<ProviderContainer> container;
    QObject page;
};

// Notes when a page of new cases of one type begins to be stored, from
// the sync's own worker.
class PageWatch {
public:
    explicit PageWatch(const QString& type) {
        data_sync::setPageWriteProbeForTesting([this, type](const data_sync::PageWriteStep& step) {
            if (step.type == type && !step.committed && step.stored == 0) m_began = true;
        });
    }
    ~PageWatch() { data_sync::setPageWriteProbeForTesting({}); }
    bool began() const { return m_began; }

private:
    std::atomic<bool> m_began = false;
};

// A liuyao case as its page sends it to be saved: `notes` characters of notes.
Liuyao newLiuyao(int notes, quint32 seed) {
    Liuyao l;
    l.question = u"新案例"_s;
    l.zhuaGua = u"乾为天"_s;
    l.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    l.summary = notesOf(notes, seed);
    l.createdAt = QDateTime::currentDateTime();
    return l;
}

// Until the program's workers have nothing left to do.
void waitForWorkers() { worker_pools::waitForAll(); }

// Lets go of whatever queued deletions, finished runs and the reads of the
// workers still hold: a program's database closes here, not while the next
// one is being measured.
void settle() {
    for (int i = 0; i < 5; ++i) {
        waitForWorkers();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

double walMb(const QString& root) {
    const QFileInfo log(root + u"/documents/default.isar-wal"_s);
    return log.exists() ? double(log.size()) / (1 << 20) : 0.0;
}

// The child of BM_StartAfterDownload.
constexpr char kDownloadRoot[] = "QIWU_BENCH_DOWNLOAD_ROOT";
constexpr char kDownloadEndpoint[] = "QIWU_BENCH_DOWNLOAD_ENDPOINT";
constexpr char kDownloadUser[] = "QIWU_BENCH_DOWNLOAD_USER";
constexpr char kDownloadToken[] = "QIWU_BENCH_DOWNLOAD_TOKEN";

// The first download as the program makes it, in this process: the case
// database opened ahead, the lists shown, the full sync; then the log's size
// is told on the output, and again once every worker is idle, and the
// program quits its way. The program never lets go of its container, so
// neither does this.
int runDownloadChild() {
    AppPaths::setOverrideRoot(qEnvironmentVariable(kDownloadRoot));
    auto* program = new Program(QUrl(qEnvironmentVariable(kDownloadEndpoint)));
    PbTestUser user;
    user.id = qEnvironmentVariable(kDownloadUser);
    user.token = qEnvironmentVariable(kDownloadToken);
    program->signInKept(user);
    program->showLists();
    if (!waitUntil([&] { return program->opened(); })) return 2;
    const double seconds = program->sync();
    if (!waitUntil([&] { return program->listed() == 2 * kCasesPerType; }, 600000)) return 3;
    const QString root = qEnvironmentVariable(kDownloadRoot);
    std::printf("download_s %f\nwal_after_download_mb %f\n", seconds, walMb(root));
    settle();
    std::printf("wal_after_pause_mb %f\n", walMb(root));
    std::fflush(stdout);
    app_shutdown::finishWork(*program->container);
    return 0;
}

// The child of BM_OpenAfterCutRemoval: another account signs in over the
// database, whose removal of the first account's cases stops before its
// second step, where the parent kills this process.
constexpr char kCutFolder[] = "QIWU_BENCH_CUT_FOLDER";

int runCutChild() {
    auto db = ObjectDatabase::open(caseCollectionSchemas(), qEnvironmentVariable(kCutFolder), u"default"_s);
    cases_set_aside::setRemovalProbeForTesting([](int step) {
        if (step < 1) return;
        std::puts("cut");
        std::fflush(stdout);
        for (;;) QThread::sleep(60);
    });
    const QFuture<void> follow = cases_set_aside::followAccount(*db, u"benchB"_s);
    waitUntil([&] { return follow.isFinished(); }, 600000);
    std::puts("done");
    std::fflush(stdout);
    return 0;
}

// Milliseconds to open the case database in `folder` as the program does.
double openMs(const QString& folder) {
    QElapsedTimer timer;
    timer.start();
    ObjectDatabase::open(caseCollectionSchemas(), folder, u"default"_s);
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_OpenAfterCutRemoval(benchmark::State& state) {
    constexpr int kNotes = 50000;
    for (auto _ : state) {
        QTemporaryDir dir;
        {
            auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
            QList<Liuyao> liuyaoCases;
            QList<Bazi> baziCases;
            for (int i = 0; i < kCasesPerType; ++i) {
                Liuyao& l = liuyaoCases.emplace_back(newLiuyao(kNotes, quint32(i)));
                l.objectId = u"liuyao%1"_s.arg(i, 9, 10, QChar(u'0'));
                Bazi& b = baziCases.emplace_back(Bazi::create(QDateTime::currentDateTime()));
                b.name = u"案例"_s;
                b.date = QDateTime(QDate(1991, 2, 3), QTime(4, 5));
                b.siZhu = u"庚午 己卯 丙寅 戊子"_s;
                b.summary = notesOf(kNotes, quint32(100000 + i));
                b.objectId = u"bazi%1"_s.arg(i, 11, 10, QChar(u'0'));
            }
            db->writeTxn([&] {
                liuyaos(*db).putAll(liuyaoCases);
                bazis(*db).putAll(baziCases);
            });
            // The first account's: named the owner of the cases.
            awaitDone(cases_set_aside::followAccount(*db, u"benchA"_s));
        }
        settle();
        state.counters["ordinary_open_ms"] = openMs(dir.path());
        settle();

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kCutFolder), dir.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QByteArray said;
        waitUntil([&] { return (said += child.readAllStandardOutput()).contains("cut") || said.contains("done"); },
                  600000);
        child.kill();
        child.waitForFinished(60000);
        if (!said.contains("cut")) {
            state.SkipWithError("the removal was not cut");
            return;
        }

        QElapsedTimer timer;
        timer.start();
        auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        state.counters["open_after_cut_removal_ms"] = double(timer.nsecsElapsed()) / 1e6;
        state.counters["leaving_after_open"] = double(liuyaos(*db).count() + bazis(*db).count());
        timer.restart();
        awaitDone(db->resumedRemovals(), 600000);
        state.counters["resumed_removal_ms"] = double(timer.nsecsElapsed()) / 1e6;
        awaitDone(cases_set_aside::followAccount(*db, u"benchB"_s), 600000);
        if (liuyaos(*db).count() + bazis(*db).count() != 0) state.SkipWithError("cases of the first account stayed");
        state.SetIterationTime(state.counters["open_after_cut_removal_ms"] / 1000);
    }
}

void BM_UiBlockWhileCasesComeIn(benchmark::State& state) {
    const int notes = int(state.range(0));
    for (auto _ : state) {
        const std::optional<AccountWithCases> account = accountWithCases(state, notes);
        if (!account) return;
        PocketBaseServer* const server = account->server.get();
        const PbTestUser& user = account->user;
        QTemporaryDir dir;
        LoopGapMeter meter;
        constexpr qsizetype kAll = 2 * kCasesPerType;

        {
            Program first(server->url(), dir.path());
            first.signInKept(user);
            first.showLists();
            waitUntil([&] { return first.listed() == 0; });
            meter.start();
            state.counters["first_sync_s"] = first.sync();
            waitUntil([&] { return first.listed() == kAll; }, 600000);
            state.counters["first_sync_block_ms"] = meter.longestMs();
            if (first.listed() != kAll) state.SkipWithError("not every case came in");

            const auto store = first.store(user);
            const qint64 id = liuyaos(*first.db).query().findFirst()->id;
            meter.start();
            const auto session = first.openCase(store, id);
            Liuyao edited = *liuyaos(*first.db).get(id);
            edited.summary = notesOf(notes, 424242);
            const bool saved = first.save(*session, store, edited);
            state.counters["first_open_after_sync_ms"] = meter.longestMs();
            if (!saved) state.SkipWithError("the edit was not saved");
        }
        settle();

        {
            QTemporaryDir own;
            Program opening(server->url(), own.path());
            opening.signInKept(user);
            opening.showLists();
            const auto store = opening.store(user);
            PageWatch watch(u"bazi"_s);
            QFuture<void> run = data_sync::syncData(*opening.container);
            waitUntil([&] { return watch.began() || run.isFinished(); }, 600000);
            if (!watch.began()) state.SkipWithError("no bazi page was stored");
            meter.start();
            const auto session = opening.openCase(store, liuyaos(*opening.db).query().findFirst()->id);
            state.counters["open_during_page_ms"] = meter.longestMs();
            awaitDone(run, 1800000);
            waitUntil([&] { return syncIdle(*opening.container); }, 1800000);
        }
        settle();

        {
            QTemporaryDir own;
            Program saving(server->url(), own.path());
            saving.signInKept(user);
            saving.showLists();
            const auto store = saving.store(user);
            // The page of a new case was opened before the sync began.
            CaseEditorSession session(std::nullopt, QtFuture::makeReadyFuture(store));
            waitUntil([&] { return session.binding().isFinished(); });
            PageWatch watch(u"bazi"_s);
            QFuture<void> run = data_sync::syncData(*saving.container);
            waitUntil([&] { return watch.began() || run.isFinished(); }, 600000);
            if (!watch.began()) state.SkipWithError("no bazi page was stored");
            meter.start();
            const bool saved = saving.save(session, store, newLiuyao(notes, 777));
            state.counters["save_during_page_ms"] = meter.longestMs();
            if (!saved) state.SkipWithError("the new case was not saved");
            awaitDone(run, 1800000);
            waitUntil([&] { return syncIdle(*saving.container); }, 1800000);
        }
        settle();

        Program later(server->url(), dir.path());
        meter.start();
        later.showLists();
        later.signInKept(user);
        state.counters["later_start_sync_s"] = later.sync();
        waitUntil([&] { return later.listed() == kAll; }, 600000);
        state.counters["later_start_block_ms"] = meter.longestMs();

        meter.start();
        CaseStore store(later.db, user.id);
        Bazi b = Bazi::create(QDateTime::currentDateTime());
        b.name = u"新案例"_s;
        b.date = QDateTime(QDate(1991, 2, 3), QTime(4, 5));
        b.siZhu = u"庚午 己卯 丙寅 戊子"_s;
        b.summary = notesOf(notes, 99999);
        store.saveModel(b, std::nullopt, std::nullopt, u"bench:commit"_s);
        waitUntil([&] { return later.listed() == kAll + 1; }, 600000);
        state.counters["commit_block_ms"] = meter.longestMs();
        if (later.listed() != kAll + 1) state.SkipWithError("the saved case was not listed");

        // Another account, with no cases, signs in over the same database:
        // the first account's cases leave, its lists empty, its sync runs.
        const PbTestUser other = server->createUser(u"benchother"_s);
        awaitDone(later.auth()->logout());
        meter.start();
        const AuthResult signedIn = awaitResult(later.auth()->login(other.username, other.password), 600000);
        waitUntil([&] { return later.listed() == 0 && syncIdle(*later.container); }, 600000);
        state.counters["other_sign_in_block_ms"] = meter.longestMs();
        if (!signedIn.success || later.listed() != 0) state.SkipWithError("the other account's lists were not empty");
        state.SetIterationTime(state.counters["first_sync_s"]);
    }
}

void BM_StartAfterDownload(benchmark::State& state) {
    const int notes = int(state.range(0));
    for (auto _ : state) {
        const std::optional<AccountWithCases> account = accountWithCases(state, notes);
        if (!account) return;
        PocketBaseServer* const server = account->server.get();
        const PbTestUser& user = account->user;
        QTemporaryDir root;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kDownloadRoot), root.path());
        environment.insert(QString::fromLatin1(kDownloadEndpoint), server->url().toString());
        environment.insert(QString::fromLatin1(kDownloadUser), user.id);
        environment.insert(QString::fromLatin1(kDownloadToken), user.token);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(1800000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            state.SkipWithError("the download's process failed");
            return;
        }
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> pair = line.split(' ');
            if (pair.size() == 2) state.counters[pair[0].toStdString()] = pair[1].toDouble();
        }
        state.counters["wal_after_quit_mb"] = walMb(root.path());

        // The program's own start over that file: the window with its lists,
        // the case database opened ahead, start-up's workers; no sync.
        AppPaths::setOverrideRoot(root.path());
        isar_database::forgetOpenDatabasesForTesting();
        LoopGapMeter meter;
        meter.start();
        QElapsedTimer opening;
        opening.start();
        ui::StartupOptions quiet;
        quiet.fullSync = [] {};
        quiet.app.subscribe = [](ProviderContainer&, SyncDataType) {};
        quiet.app.pushOutbox = [](ProviderContainer&, QObject*) {};
        std::unique_ptr<ui::MyApp> window = ui::startApplication(*qApp, quiet);
        ProviderContainer& container = providerContainer();
        std::shared_ptr<ObjectDatabase> db;
        waitUntil([&] {
            const auto value = container.read(isarClientProvider);
            if (value.hasValue()) db = value.value();
            return db != nullptr || value.hasError();
        }, 600000);
        state.counters["later_open_ms"] = double(opening.nsecsElapsed()) / 1e6;
        if (!db) {
            state.SkipWithError("the case database did not open");
            return;
        }
        {
            // A liuyao case opened as its page opens it.
            const auto store = std::make_shared<CaseStore>(db, user.id);
            const qint64 id = liuyaos(*db).query().findFirst()->id;
            CaseEditorSession session(store->load(u"liuyao", id), QtFuture::makeReadyFuture(store));
            waitUntil([&] { return session.binding().isFinished(); });
            const auto listed = [&] {
                const auto l = container.read(liuyaoListProvider);
                const auto b = container.read(baziListProvider);
                return (l.hasValue() ? l.value().size() : 0) + (b.hasValue() ? b.value().size() : 0);
            };
            waitUntil([&] { return listed() == 2 * kCasesPerType; }, 600000);
            state.counters["later_open_block_ms"] = meter.longestMs();
            if (listed() != 2 * kCasesPerType) state.SkipWithError("not every case was listed");
        }
        // And the program's way out.
        window.reset();
        app_shutdown::finishWork(container);
        state.SetIterationTime(state.counters["later_open_ms"] / 1000);
    }
}

}  // namespace

BENCHMARK(BM_UiBlockWhileCasesComeIn)
    ->Arg(50000)
    ->Arg(20)
    ->ArgName("notes")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

BENCHMARK(BM_StartAfterDownload)
    ->Arg(50000)
    ->ArgName("notes")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

BENCHMARK(BM_OpenAfterCutRemoval)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv) {
    // As the program does, before any other thread starts.
    local_zone::keepSystemZone();
    QApplication app(argc, argv);
    // As on two cores, where the program was measured.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    if (qEnvironmentVariableIsSet(kDownloadRoot)) return runDownloadChild();
    if (qEnvironmentVariableIsSet(kCutFolder)) return runCutChild();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
