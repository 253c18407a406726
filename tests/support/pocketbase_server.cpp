/*
 * Gives tests a PocketBase backend: a shared one named by the environment, or a process of its own
 * with freshly migrated data in a temporary folder. obtain finds the binary, migrates and starts
 * the server; createUser and the call methods then talk to it over HTTP, each waiting in a local
 * event loop. For a shared server m_process stays null, so kill and freeze do nothing and start
 * returns false.
 */
#include "support/pocketbase_server.h"

#include <csignal>
#include <sys/types.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::test {

namespace {

// Looks in the test binary's folder and its first five parents, and returns an empty string when
// none has the file.
QString repoFile(const QString& relative) {
    QDir dir(QCoreApplication::applicationDirPath());
    for (int i = 0; i < 6; ++i) {
        if (QFileInfo::exists(dir.filePath(relative))) return dir.filePath(relative);
        if (!dir.cdUp()) break;
    }
    return {};
}

// The probe stops listening when it is destroyed on return, which leaves the port for PocketBase
// to take. 0 means none was found.
int freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

QString randomSuffix() { return QString::number(QRandomGenerator::global()->generate64(), 36).left(10); }

}  // namespace

// whyNot must not be null, as each failure writes its reason there before returning null.
std::unique_ptr<PocketBaseServer> PocketBaseServer::obtain(bool own, QString* whyNot, bool withoutHooks) {
    std::unique_ptr<PocketBaseServer> server(new PocketBaseServer);
    const QString shared = qEnvironmentVariable("QIWU_TEST_PB_URL");
    if (!own && !shared.isEmpty()) {
        server->m_url = QUrl(shared);
        return server;
    }
    server->m_binary = qEnvironmentVariable("QIWU_TEST_PB_BIN");
    if (server->m_binary.isEmpty()) {
        const QString script = repoFile(u"scripts/pocketbase.sh"_s);
        if (script.isEmpty()) {
            *whyNot = u"no PocketBase: QIWU_TEST_PB_BIN is unset and scripts/pocketbase.sh is not found"_s;
            return nullptr;
        }
        QProcess fetch;
        fetch.start(u"bash"_s, {script, u"binary"_s});
        fetch.waitForFinished(300000);
        server->m_binary = QString::fromUtf8(fetch.readAllStandardOutput()).trimmed();
        if (fetch.exitCode() != 0 || server->m_binary.isEmpty()) {
            *whyNot = u"no PocketBase: fetching the checked binary failed"_s;
            return nullptr;
        }
    }
    // The hooks path below is derived from this one: backend/pb_migrations gives backend/pb_hooks.
    server->m_migrations = qEnvironmentVariable("QIWU_TEST_PB_MIGRATIONS");
    if (server->m_migrations.isEmpty()) server->m_migrations = repoFile(u"backend/pb_migrations"_s);
    // The hooks stand beside the migrations, as every road that starts the
    // backend takes them (scripts/pocketbase.sh).
    if (!withoutHooks) server->m_hooks = QFileInfo(server->m_migrations).dir().filePath(u"pb_hooks"_s);
    server->m_data = std::make_unique<QTemporaryDir>();
    QProcess migrate;
    migrate.start(server->m_binary, {u"migrate"_s, u"up"_s, u"--dir"_s, server->m_data->path(),
                                     u"--migrationsDir"_s, server->m_migrations});
    migrate.waitForFinished(60000);
    const QString out = QString::fromUtf8(migrate.readAll());
    // Success is judged by the output naming case_collections, not by the exit code; otherwise the
    // output becomes part of the reason.
    if (!out.contains(u"case_collections"_s)) {
        *whyNot = u"PocketBase migration failed: "_s + out;
        return nullptr;
    }
    server->m_process = std::make_unique<QProcess>();
    if (!server->start()) {
        *whyNot = u"PocketBase did not start"_s;
        return nullptr;
    }
    return server;
}

// Runs before the members are destroyed, so the process is killed before the temporary data folder
// is removed.
PocketBaseServer::~PocketBaseServer() { kill(); }

// Keeps the port and the data folder, so that a later start() brings the server back at the same
// address with its records.
void PocketBaseServer::kill() {
    if (!m_process || m_process->state() == QProcess::NotRunning) return;
    m_process->kill();
    m_process->waitForFinished(10000);
}

// A stopped process keeps its sockets open: the system still accepts connections for it, but no
// answer comes until SIGCONT lets it run on.
void PocketBaseServer::freeze(bool frozen) {
    if (!m_process || m_process->state() == QProcess::NotRunning) return;
    ::kill(pid_t(m_process->processId()), frozen ? SIGSTOP : SIGCONT);
}

bool PocketBaseServer::start() {
    if (!m_process) return false;
    if (!m_port) m_port = freePort();
    m_url = QUrl(u"http://127.0.0.1:%1"_s.arg(m_port));
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Automigrate and the hooks watch are off so that the server neither writes migration files
    // into the given folder nor restarts when a hook file changes.
    QStringList args{u"serve"_s, u"--http"_s, u"127.0.0.1:%1"_s.arg(m_port), u"--dir"_s, m_data->path(),
                     u"--migrationsDir"_s, m_migrations, u"--dev=false"_s, u"--automigrate=false"_s,
                     u"--hooksWatch=false"_s};
    // Without a folder of its own, PocketBase would look for hooks beside its binary.
    args << u"--hooksDir"_s << (m_hooks.isEmpty() ? m_data->filePath(u"no_hooks"_s) : m_hooks);
    m_process->start(m_binary, args);
    if (!m_process->waitForStarted(10000)) return false;
    // waitForStarted only shows that the process runs; the port opens later. With refused probes
    // the 400 sleeps of 25 ms allow about 10 seconds, and probes that each time out after 100 ms
    // stretch it to about 50.
    for (int i = 0; i < 400; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (probe.waitForConnected(100)) return true;
        if (m_process->state() == QProcess::NotRunning) return false;
        QThread::msleep(25);
    }
    return false;
}

QString PocketBaseServer::dataDir() const { return m_data ? m_data->path() : QString(); }

// Creates the record, then signs in, since the token comes only with the second answer. An answer
// object without id or token leaves that field empty, which is how a failed call shows.
PbTestUser PocketBaseServer::createUser(const QString& prefix) {
    PbTestUser user;
    user.username = prefix + randomSuffix();
    user.email = user.username + u"@example.com"_s;
    user.password = u"password-"_s + randomSuffix();
    OrderedJson body = OrderedJson::object();
    body["username"] = user.username.toStdString();
    body["email"] = user.email.toStdString();
    body["password"] = user.password.toStdString();
    body["passwordConfirm"] = user.password.toStdString();
    const OrderedJson made = call("POST", u"/api/collections/users/records"_s, body, {});
    user.id = QString::fromStdString(made.value("id", std::string()));
    OrderedJson auth = OrderedJson::object();
    auth["identity"] = user.username.toStdString();
    auth["password"] = user.password.toStdString();
    const OrderedJson signedIn = call("POST", u"/api/collections/users/auth-with-password"_s, auth, {});
    user.token = QString::fromStdString(signedIn.value("token", std::string()));
    return user;
}

namespace {

// Waits for a test's call to be answered: its JSON (an error answer too) and
// its status.
OrderedJson answerOf(QNetworkReply* reply, int* status) {
    // Networking needs the event loop, and other objects of this thread, such as a relay, keep
    // working during the wait. It ends after 30 seconds regardless; without an HTTP answer the
    // attribute is unset and the status becomes 0.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    if (status) *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const OrderedJson answer = json_util::parseOrDiscard(reply->readAll());
    reply->deleteLater();
    return answer;
}

}  // namespace

QNetworkRequest PocketBaseServer::request(const QString& path, const QString& token,
                                          const QList<std::pair<QByteArray, QByteArray>>& headers) const {
    QUrl url = m_url;
    // The query is set apart because setPath would encode the question mark: /api/x?page=2 gives
    // the path /api/x and the query page=2.
    url.setPath(path.section(u'?', 0, 0));
    if (path.contains(u'?')) url.setQuery(path.section(u'?', 1));
    QNetworkRequest request(url);
    if (!token.isEmpty()) request.setRawHeader("Authorization", token.toUtf8());
    // Set last, so a header named Authorization replaces the token.
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    return request;
}

OrderedJson PocketBaseServer::call(const QByteArray& verb, const QString& path, const OrderedJson& body,
                                   const QString& token, int* status,
                                   const QList<std::pair<QByteArray, QByteArray>>& headers) {
    // Local to the call: the reply is its child, and the answer has been parsed into a value
    // before both go.
    QNetworkAccessManager network;
    QNetworkRequest sent = request(path, token, headers);
    sent.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return answerOf(network.sendCustomRequest(sent, verb,
                                              body.is_null() ? QByteArray()
                                                             : QByteArray::fromStdString(json_util::compactDump(body))),
                    status);
}

OrderedJson PocketBaseServer::callWithForm(const QByteArray& verb, const QString& path,
                                           const QList<std::pair<QByteArray, QByteArray>>& fields,
                                           const QString& token, int* status,
                                           const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QNetworkAccessManager network;
    // No content type is set here as in call: the multipart brings its own, with the boundary
    // between the parts.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"" + name + "\"");
        part.setBody(value);
        form->append(part);
    }
    QNetworkReply* reply = network.sendCustomRequest(request(path, token, headers), verb, form);
    // The form must live until it is sent, so it is freed together with the reply.
    form->setParent(reply);
    return answerOf(reply, status);
}

}  // namespace qiwu::test
