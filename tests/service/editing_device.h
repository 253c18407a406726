// A device of the sync tests that edits through the case store the program
// builds on its backend client, with its outbox push: edits are stamped on
// the server's clock as the device knows it, `shiftMs` later to stand for an
// edit made that much later. With `pushOnChange` every committed change
// starts a push, as the shared case store's hook does in the program.
#pragma once

#include "case_store_fixture.h"
#include "service/agent_case_sync.h"
#include "service/backend/pb_client.h"
#include "service/sync_notice.h"
#include "sync_device.h"

namespace qiwu::test {

struct EditingDevice : SyncDevice {
    explicit EditingDevice(const QUrl& url, bool pushOnChange = false) : SyncDevice(url), m_pushOnChange(pushOnChange) {}

    bool signIn(const PbTestUser& user) {
        if (!login(user).success) return false;
        backend = client();
        push = std::make_shared<AgentCaseSync>(db, backend, user.id, AgentCaseSync::CurrentCheck{});
        CaseStore::OnChanged onChanged;
        if (m_pushOnChange) onChanged = [sync = std::weak_ptr<AgentCaseSync>(push)](const OrderedJson&) {
            if (const auto s = sync.lock()) s->flush();
        };
        store = std::make_shared<CaseStore>(db, user.id, CaseStore::EnsureCurrent{}, std::move(onChanged),
                                            [this] { return backend->serverClock().nowMs() + shiftMs; });
        return true;
    }
    Liuyao only() { return *liuyaos(*db).query().findFirst(); }
    void editSummary(const QString& summary, qint64 laterMs = 0) {
        const OrderedJson ref = {{"databaseId", store->databaseId().toStdString()}, {"type", "liuyao"}, {"id", only().id}};
        shiftMs = laterMs;
        const OrderedJson now = store->get(ref);
        store->update(QString::fromStdString(now["version"].get<std::string>()), QStringLiteral("edit-summary"),
                      {{"summary", summary.toStdString()}}, ref);
        shiftMs = 0;
    }
    QString summary() { return only().summary.value_or(QString()); }
    bool noticed() { return sync_notice::read(*db, QStringLiteral("liuyao"), only().id).has_value(); }

    std::shared_ptr<PbClient> backend;
    std::shared_ptr<CaseStore> store;
    std::shared_ptr<AgentCaseSync> push;
    qint64 shiftMs = 0;

private:
    bool m_pushOnChange = false;
};

}  // namespace qiwu::test
