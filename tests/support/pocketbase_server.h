// A real PocketBase for tests: the run's server (QIWU_TEST_PB_URL, started by
// ./test.sh) or one of the test's own, started from the checked binary of
// scripts/pocketbase.sh over a fresh data folder with the repository's
// schema and hooks (backend/pb_migrations, backend/pb_hooks beside it), which
// the test may stop and start again. Plus small blocking helpers to make
// users and records over the REST interface.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "utils/json_types.h"

class QNetworkRequest;

namespace qiwu::test {

struct PbTestUser {
    QString id;
    QString username;
    QString email;
    QString password;
    QString token;
};

class PocketBaseServer {
public:
    // The run's server when there is one and `own` is false, else a new one.
    // Null with `whyNot` set when no server can be had. A server of the
    // test's own started `withoutHooks` is the backend as it stood before
    // its hooks: no conditional writes of a case.
    static std::unique_ptr<PocketBaseServer> obtain(bool own, QString* whyNot, bool withoutHooks = false);
    ~PocketBaseServer();

    QUrl url() const { return m_url; }
    bool isOwn() const { return m_process != nullptr; }
    // Only for a server of the test's own.
    void kill();
    // Freezes (SIGSTOP) or thaws (SIGCONT) a server of the test's own: it
    // keeps its connections but answers nothing.
    void freeze(bool frozen);
    bool isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }
    bool start();
    // The data folder of a server of the test's own (its database is
    // "data.db" there); empty for the run's server.
    QString dataDir() const;

    // A new user with a unique name ("<prefix><random>"), signed in.
    PbTestUser createUser(const QString& prefix);
    // One REST call; the answer's JSON (an error answer too) and its status.
    OrderedJson call(const QByteArray& verb, const QString& path, const OrderedJson& body, const QString& token,
                     int* status = nullptr, const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    // As call, with a multipart form body: one part per (name, value), in
    // order, a name given twice making two parts.
    OrderedJson callWithForm(const QByteArray& verb, const QString& path,
                             const QList<std::pair<QByteArray, QByteArray>>& fields, const QString& token,
                             int* status = nullptr, const QList<std::pair<QByteArray, QByteArray>>& headers = {});

private:
    PocketBaseServer() = default;
    QNetworkRequest request(const QString& path, const QString& token,
                            const QList<std::pair<QByteArray, QByteArray>>& headers) const;
    QUrl m_url;
    QString m_binary;
    QString m_migrations;
    QString m_hooks;  // empty: none
    int m_port = 0;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QProcess> m_process;
};

}  // namespace qiwu::test
