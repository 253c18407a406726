// The account against a real PocketBase: each failure of a sign-in gives its
// sentence, a stored expired token signs out at start, the sign-in survives a
// restart through the credential storage, renewals follow their timing rules,
// and account deletion waits for the backend.
#include "providers/auth_provider.h"

#include "service/secure_store.h"
#include "../service/sync_device.h"
#include "utils/json_util.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

QString tokenExpiringAt(qint64 exp) {
    const QByteArray payload = QByteArray(R"({"id":"u1","exp":)") + QByteArray::number(exp) + "}";
    return u"h."_s + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           u".s"_s;
}

QUrl closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(u"http://127.0.0.1:%1"_s.arg(port));
}

}  // namespace

class AuthProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void signInFailuresGiveTheirSentence_data();
    void signInFailuresGiveTheirSentence();
    void signUpMessages_data();
    void signUpMessages();
    void expiredStoredTokenSignsOutAtStart();
    void signInSurvivesRestartAndOldPreferenceMovesOnce();
    void oldPreferenceThatCannotBeRemovedIsTriedAgain();
    void renewalIsDueByItsRules_data();
    void renewalIsDueByItsRules();
    void accountDeletionWaitsForTheBackend();
    void clientLeftToItsLastCallIsDeletedAfterTheReply();
    void keychainKeepsTheSignIn();

private:
    std::unique_ptr<PocketBaseServer> m_server;
};

void AuthProviderTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

void AuthProviderTest::signInFailuresGiveTheirSentence_data() {
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password") << false << u"wrong-password"_s << u"用户名、邮箱或密码不正确，请重新输入"_s;
    QTest::newRow("unreachable server") << true << u"whatever1"_s << u"网络连接失败，请检查网络后重试"_s;
}

void AuthProviderTest::signInFailuresGiveTheirSentence() {
    QFETCH(bool, unreachable);
    QFETCH(QString, password);
    QFETCH(QString, message);
    const PbTestUser user = m_server->createUser(u"wrong"_s);
    SyncDevice device(unreachable ? closedPort() : m_server->url());
    const AuthResult result = awaitResult(device.auth()->login(user.username, password));
    QCOMPARE(result, (AuthResult{false, message}));
    QVERIFY(!device.client()->authStore().isValid());

    // The e-mail address is a login name as typed.
    if (!unreachable) QVERIFY(awaitResult(device.auth()->login(user.email, user.password)).success);
}

void AuthProviderTest::signUpMessages_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("both fields") << uR"({"data":{"email":{"code":"validation_not_unique"},"username":{"code":"validation_invalid_username"}}})"_s
                                 << u"用户名已被占用，如已注册请直接登录"_s;
    QTest::newRow("odd user name") << uR"({"data":{"username":{"code":"x"}}})"_s << u"用户名格式不正确，请检查后重试"_s;
    QTest::newRow("empty message") << uR"({"message":"","data":{}})"_s << u"注册失败，请稍后重试"_s;
    QTest::newRow("backend message") << uR"({"message":"Too many","data":{}})"_s << u"Too many"_s;
    QTest::newRow("email domain") << uR"({"data":{"email":{"code":"validation_email_domain_not_allowed"}}})"_s
                                  << u"暂不支持该邮箱域名，请更换邮箱"_s;
    QTest::newRow("email other") << uR"({"data":{"email":{}}})"_s << u"邮箱校验失败，请检查邮箱地址"_s;
}

void AuthProviderTest::signUpMessages() {
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QCOMPARE(signUpFailureMessage(json_util::parseOrDiscard(answer.toUtf8())), message);
}

void AuthProviderTest::expiredStoredTokenSignsOutAtStart() {
    SyncDevice device(m_server->url());
    const QString stored = uR"({"token":"%1","model":{"id":"u1","collectionId":"c","verified":true}})"_s.arg(
        tokenExpiringAt(QDateTime::currentSecsSinceEpoch() - 60));
    device.secrets->values.insert(u"pb_auth"_s, stored);
    std::shared_ptr<PbClient> client = device.client();
    QVERIFY(waitUntil([&] { return client->authStore().token().isEmpty(); }));
    QVERIFY(waitUntil([&] { return device.secrets->values.value(u"pb_auth"_s) == QString(); }));
    QVERIFY(!awaitResult(device.container->readFuture(authProvider)).isSignedIn());
}

void AuthProviderTest::signInSurvivesRestartAndOldPreferenceMovesOnce() {
    const PbTestUser user = m_server->createUser(u"restart"_s);
    auto secrets = std::make_shared<MemorySecureStore>();
    {
        SyncDevice first(m_server->url());
        first.secrets = secrets;
        first.container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{pbEnvironmentProvider.overrideWith(
            [&](const Ref&) { return PbEnvironment{m_server->url(), secrets, first.prefs.get()}; })});
        QVERIFY(first.login(user).success);
        QVERIFY(waitUntil([&] { return secrets->values.value(u"pb_auth"_s).contains(user.id); }));
    }
    // An earlier version kept the text as a preference: it moves, once.
    SyncDevice second(m_server->url());
    QVERIFY(second.prefs->setString(u"pb_auth"_s, secrets->values.value(u"pb_auth"_s)));
    const AuthState state = awaitResult(second.container->readFuture(authProvider));
    QVERIFY(state.isSignedIn());
    QCOMPARE(state.userId(), user.id);
    QVERIFY(!second.prefs->getString(u"pb_auth"_s));
    QVERIFY(second.secrets->values.value(u"pb_auth"_s).contains(user.id));
}

// The preference file cannot be replaced (a folder took its name), so the
// plain-text sign-in stays after its move: that is said in the log, and the
// next start removes it once writes work again.
void AuthProviderTest::oldPreferenceThatCannotBeRemovedIsTriedAgain() {
    SyncDevice device(m_server->url());
    const QString stored = uR"({"token":"%1","model":{"id":"u1","collectionId":"c","verified":true}})"_s.arg(
        tokenExpiringAt(QDateTime::currentSecsSinceEpoch() + 3600));
    QVERIFY(device.prefs->setString(u"pb_auth"_s, stored));
    const QString file = device.dir.filePath(u"prefs.json"_s);
    QVERIFY(QFile::remove(file) && QDir().mkdir(file));

    QTest::ignoreMessage(QtWarningMsg, "removing the plain-text sign-in preference failed");
    device.client();
    QVERIFY(waitUntil([&] { return device.secrets->values.contains(u"pb_auth"_s); }));
    QCOMPARE(device.prefs->getString(u"pb_auth"_s), stored);

    QVERIFY(QDir().rmdir(file));
    ProviderContainer nextStart{{pbEnvironmentProvider.overrideWith([&](const Ref&) {
        return PbEnvironment{m_server->url(), device.secrets, device.prefs.get()};
    })}};
    awaitResult(nextStart.readFuture(pbClientProvider));
    QVERIFY(waitUntil([&] { return !device.prefs->getString(u"pb_auth"_s); }));
    QVERIFY(!Preferences(file).getString(u"pb_auth"_s));
}

void AuthProviderTest::renewalIsDueByItsRules_data() {
    QTest::addColumn<qint64>("expiresInSecs");
    QTest::addColumn<qint64>("lastRefreshAgoSecs");  // -1: no marker
    QTest::addColumn<bool>("due");
    const qint64 day = 24 * 3600;
    QTest::newRow("no marker") << 10 * day << qint64(-1) << true;
    QTest::newRow("marker a day old") << 10 * day << day << true;
    QTest::newRow("marker 23:59 old") << 10 * day << day - 60 << false;
    QTest::newRow("marker in the future") << 10 * day << -3600LL << true;
    QTest::newRow("expires within a day") << day << qint64(10) << true;
}

void AuthProviderTest::renewalIsDueByItsRules() {
    QFETCH(qint64, expiresInSecs);
    QFETCH(qint64, lastRefreshAgoSecs);
    QFETCH(bool, due);
    // A closed port: a due renewal fails without an answer and changes
    // nothing, one that is not due sends nothing at all.
    auto store = std::make_shared<PbAuthStore>();
    PbClient client(closedPort(), store);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    store->save(tokenExpiringAt(now.toSecsSinceEpoch() + expiresInSecs), std::nullopt);
    QSignalSpy changes(store.get(), &PbAuthStore::changed);
    std::optional<QDateTime> last;
    if (lastRefreshAgoSecs != -1) last = now.addSecs(-lastRefreshAgoSecs);
    QFuture<bool> renewal = refreshPocketBaseAuth(client, [] { return true; }, last);
    QCOMPARE(renewal.isFinished() && !due, !due);
    QCOMPARE(awaitResult(renewal), false);
    QCOMPARE(changes.count(), 0);
    QVERIFY(store->isValid());
}

void AuthProviderTest::accountDeletionWaitsForTheBackend() {
    const PbTestUser user = m_server->createUser(u"gone"_s);
    // Offline: the deletion fails, says so, and the user stays signed in.
    {
        SyncDevice offline(closedPort());
        Auth* auth = offline.auth();
        awaitResult(offline.container->readFuture(authProvider));
        offline.client()->authStore().save(user.token, OrderedJson{{"id", user.id.toStdString()}, {"collectionId", "_pb_users_auth_"}});
        const AuthResult result = awaitResult(auth->deleteAccount());
        QCOMPARE(result.success, false);
        QCOMPARE(*result.message, u"网络连接失败，账号未删除，请检查网络后重试"_s);
        QVERIFY(offline.client()->authStore().isValid());
    }
    SyncDevice device(m_server->url());
    QVERIFY(device.login(user).success);
    QVERIFY(awaitResult(device.auth()->deleteAccount()).success);
    QVERIFY(!device.client()->authStore().isValid());
    int status = 0;
    OrderedJson creds = {{"identity", user.username.toStdString()}, {"password", user.password.toStdString()}};
    m_server->call("POST", u"/api/collections/users/auth-with-password"_s, creds, {}, &status);
    QCOMPARE(status, 400);
}

// A backend client can be let go of last by a call's continuation, which
// happens while the call's reply is being destroyed. It crashed the program
// when the client (and with it the reply's manager) was deleted right there.
void AuthProviderTest::clientLeftToItsLastCallIsDeletedAfterTheReply() {
    auto alone = PbClient::makeShared(closedPort(), std::make_shared<PbAuthStore>());
    QPointer<PbClient> watched(alone.get());
    alone.reset();
    QVERIFY2(watched, "deleted on the spot");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!watched);

    const PbTestUser user = m_server->createUser(u"held"_s);
    QPointer<PbClient> client;
    QFuture<AuthResult> deletion;
    {
        SyncDevice offline(closedPort());
        client = offline.client().get();
        offline.client()->authStore().save(user.token, OrderedJson{{"id", user.id.toStdString()}, {"collectionId", "_pb_users_auth_"}});
        deletion = offline.auth()->deleteAccount();
    }
    QCOMPARE(awaitResult(deletion).success, false);
    QTRY_VERIFY(!client);
}

void AuthProviderTest::keychainKeepsTheSignIn() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no session D-Bus with a keyring (./test.sh starts one)");
    // The keychain's error kind, or "" once the job succeeded.
    auto settled = [](auto future) -> QString {
        if (!waitUntil([&] { return future.isFinished(); })) return u"no answer"_s;
        try {
            future.waitForFinished();
        } catch (const SecureStoreError& e) {
            return u"keychain error %1"_s.arg(e.keychainError());
        }
        return {};
    };
    // Write, read back, remove, read again; "" when every step did what it should.
    auto roundTrip = [&](KeychainSecureStore& keychain) -> QString {
        const QString text = u"{\"token\":\"t\"}"_s;
        if (QString e = settled(keychain.write(u"pb_auth"_s, text)); !e.isEmpty()) return u"write: "_s + e;
        QFuture<std::optional<QString>> read = keychain.read(u"pb_auth"_s);
        if (QString e = settled(read); !e.isEmpty()) return u"read: "_s + e;
        if (read.result() != text) return u"read back something else"_s;
        if (QString e = settled(keychain.remove(u"pb_auth"_s)); !e.isEmpty()) return u"remove: "_s + e;
        read = keychain.read(u"pb_auth"_s);
        if (QString e = settled(read); !e.isEmpty()) return u"read after remove: "_s + e;
        return read.result() ? u"still there after remove"_s : QString();
    };
    KeychainSecureStore keychain(u"qiwu-test-"_s + QString::number(QCoreApplication::applicationPid()));
    // The test keyring daemon now and then refuses a call while the whole
    // suite runs against it (an error of the kind "other"); a second round
    // trip tells such a hiccup from a store that does not work.
    QString outcome = roundTrip(keychain);
    if (!outcome.isEmpty()) {
        qWarning().noquote() << "keychain round trip failed once:" << outcome;
        outcome = roundTrip(keychain);
    }
    QCOMPARE(outcome, QString());
}

QIWU_TEST_GUILESS_MAIN(AuthProviderTest)
#include "auth_provider_test.moc"
