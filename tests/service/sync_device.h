// One "device" of a sync test: its own case database, preferences and
// credential storage, and a state container whose backend is a real
// PocketBase, as the program has them.
#pragma once

#include "model/bazi.h"
#include "model/bazi_collection.h"
#include "model/liuyao.h"
#include "model/liuyao_collection.h"
#include "model/qimen_collection.h"
#include "model/setting.h"
#include "providers/auth_provider.h"
#include "providers/isar_provider.h"
#include "providers/pocketbase_provider.h"
#include "providers/sync_state_provider.h"
#include "service/agent_case_sync.h"
#include "service/data_sync.h"
#include "service/diagnostics/diagnostic_database.h"
#include "support/pocketbase_server.h"
#include "utils/json_util.h"
#include "utils/preferences.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace qiwu::test {

// Runs the event loop until `done` holds or `ms` pass; true when it held.
// Sleeps between events instead of spinning, so waiting costs no CPU.
template <class F>
bool waitUntil(F done, int ms = 120000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

template <class T>
T awaitResult(QFuture<T> future, int ms = 120000) {
    waitUntil([&] { return future.isFinished(); }, ms);
    return future.result();
}

inline void awaitDone(QFuture<void> future, int ms = 120000) {
    waitUntil([&] { return future.isFinished(); }, ms);
}

// One push of `sync`'s outbox, waited for; false when it did not end in time.
inline bool pushAndWait(AgentCaseSync& sync) {
    QFuture<void> pushed = sync.flush();
    return waitUntil([&] { return pushed.isFinished(); });
}

// One full sync run of the liuyao cases of `db` through `client`, waited for.
inline bool syncLiuyaoAndWait(const std::shared_ptr<PbClient>& client, const std::shared_ptr<ObjectDatabase>& db) {
    QFuture<void> run = data_sync::syncType({client, db, {}}, SyncDataType::liuyao);
    return waitUntil([&] { return run.isFinished(); });
}

// No sync run of any type is going on in `container`.
inline bool syncIdle(ProviderContainer& container) {
    const SyncState* s = container.notifier(syncStateProvider);
    return !s->isSyncing(SyncDataType::liuyao) && !s->isSyncing(SyncDataType::bazi) &&
           !s->isSyncing(SyncDataType::qimen);
}

class SyncDevice {
public:
    // `clockSkewMs`: how far the device's wall clock is off the true time.
    explicit SyncDevice(const QUrl& endpoint, qint64 clockSkewMs = 0) : SyncDevice(endpoint, QString(), clockSkewMs) {}
    // The program started again over the case database and preferences in
    // `folder` (a device whose process ended there), signed out.
    SyncDevice(const QUrl& endpoint, const QString& folder, qint64 clockSkewMs = 0) {
        const QString path = folder.isEmpty() ? dir.path() : folder;
        db = ObjectDatabase::open(caseCollectionSchemas(), path, QStringLiteral("default"));
        prefs = std::make_unique<Preferences>(QDir(path).filePath(QStringLiteral("prefs.json")));
        PbEnvironment env{.endpoint = endpoint, .secrets = secrets, .preferences = prefs.get()};
        if (clockSkewMs != 0)
            env.now = [clockSkewMs] { return QDateTime::currentDateTimeUtc().addMSecs(clockSkewMs); };
        auto database = db;
        container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
            pbEnvironmentProvider.overrideWith([env](const Ref&) { return env; }),
            isarClientProvider.overrideWith(
                [database](const Ref&) { return QtFuture::makeReadyFuture(database); })});
    }

    std::shared_ptr<PbClient> client() { return awaitResult(container->readFuture(pbClientProvider)); }
    Auth* auth() {
        container->read(authProvider);
        return container->notifier(authProvider);
    }

    AuthResult login(const PbTestUser& user) {
        const AuthResult r = awaitResult(auth()->login(user.username, user.password));
        waitUntilIdle();
        return r;
    }

    // Signed in as the program starts with a sign-in kept from before: no
    // call made yet and, as the account did not change, no sync started.
    void signInKept(const PbTestUser& user) {
        const OrderedJson record = {{"id", user.id.toStdString()}, {"collectionId", "_pb_users_auth_"}};
        const OrderedJson stored = {{"token", user.token.toStdString()}, {"model", record}};
        secrets->values.insert(QStringLiteral("pb_auth"), QString::fromStdString(json_util::compactDump(stored)));
        awaitResult(container->readFuture(authProvider));
    }

    bool idle() { return syncIdle(*container); }
    void waitUntilIdle() { waitUntil([this] { return idle(); }); }

    // A full run of `type` (or all) once no run is going on.
    void sync(std::optional<SyncDataType> type = std::nullopt) {
        waitUntilIdle();
        awaitDone(data_sync::syncData(*container, type));
        waitUntilIdle();
    }

    Liuyao addLiuyao(const QString& question) {
        Liuyao r;
        r.question = question;
        r.zhuaGua = QStringLiteral("乾为天");
        r.yaoList = QList<YaoType>(6, YaoType::shaoyang);
        r.createdAt = QDateTime::currentDateTime();
        DiagnosticTransactions::diagnosticWriteTxn(*db, [&] { liuyaos(*db).put(r); });
        return r;
    }

    Bazi addBazi(const QString& name) {
        Bazi b = Bazi::create(QDateTime::currentDateTime());
        b.name = name;
        b.date = QDateTime(QDate(1990, 5, 6), QTime(7, 8));
        DiagnosticTransactions::diagnosticWriteTxn(*db, [&] { bazis(*db).put(b); });
        return b;
    }

    QStringList liuyaoQuestions() {
        QStringList out;
        for (const Liuyao& r : liuyaos(*db).query().findAll()) out << r.question;
        out.sort();
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<ObjectDatabase> db;
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<ProviderContainer> container;
};

}  // namespace qiwu::test
