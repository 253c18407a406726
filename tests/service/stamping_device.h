// A device of the sync tests built from the backend client up, without the
// program's provider container: its own case database, a client signed in
// as `user`, an outbox push, and case stores that stamp edits on the
// server's clock as the client knows it, `shiftMs` later to stand for an
// edit made that much later, or at `stampAtMs` when set. `skewMs` is how far
// the device's wall clock is off the true time; the test may change it while
// the device runs.
#pragma once

#include "case_store_fixture.h"
#include "service/agent_case_sync.h"
#include "service/backend/pb_client.h"
#include "sync_device.h"

#include <optional>

namespace qiwu::test {

struct StampingDevice {
    StampingDevice(const QUrl& url, const PbTestUser& user, const OrderedJson& record, qint64 skew = 0)
        : user(user), skewMs(skew) {
        auto auth = std::make_shared<PbAuthStore>([this] { return QDateTime::currentDateTimeUtc().addMSecs(skewMs); });
        auth->save(user.token, record);
        client = std::make_shared<PbClient>(url, auth);
        db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), QStringLiteral("default"));
        store = storeFor(user.id);
        sync = std::make_shared<AgentCaseSync>(db, client, user.id, [] { return true; });
    }

    std::shared_ptr<CaseStore> storeFor(const QString& scope) {
        return std::make_shared<CaseStore>(db, scope, CaseStore::EnsureCurrent{}, CaseStore::OnChanged{}, [this] {
            return stampAtMs ? *stampAtMs : client->serverClock().nowMs() + shiftMs;
        });
    }
    bool push() { return pushAndWait(*sync); }
    bool pull() { return syncLiuyaoAndWait(client, db); }
    qint64 outboxRows() {
        return settings(*db).where(SettingQueryFilter::keyStartsWith(QStringLiteral("agent.outbox."))).count();
    }

    QTemporaryDir dir;
    PbTestUser user;
    qint64 skewMs = 0;
    qint64 shiftMs = 0;
    std::optional<qint64> stampAtMs;
    std::shared_ptr<PbClient> client;
    std::shared_ptr<ObjectDatabase> db;
    std::shared_ptr<CaseStore> store;
    std::shared_ptr<AgentCaseSync> sync;
};

}  // namespace qiwu::test
