/*
 * Finds or makes the test certificates, makes their CA the trusted one and gives the address of a
 * fake model server. fakeModelUrl goes through trustTestCa, which goes through testPki, so asking
 * for the address is enough to set up the rest. Certificates and the in-process server are
 * function statics: each is tried once per program, and a failure is kept as well as a success.
 */
#include "support/fake_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <optional>

#include "support/fake_model_server.h"

namespace qiwu::test {
namespace {

TestPki pkiIn(const QString& dir) {
    const QDir d(dir);
    return {d.filePath(QStringLiteral("ca.pem")), d.filePath(QStringLiteral("server.pem")),
            d.filePath(QStringLiteral("server.key")), d.filePath(QStringLiteral("foreign-server.pem")),
            d.filePath(QStringLiteral("foreign-server.key"))};
}

std::optional<TestPki> makePki(QString& whyNot) {
    const QString runDir = qEnvironmentVariable("QIWU_TEST_PKI_DIR");
    // The run's folder is taken as it is; a missing CA file shows only when trustTestCa reads it.
    if (!runDir.isEmpty()) return pkiIn(runDir);
    QString script = qEnvironmentVariable("QIWU_TEST_PKI_SCRIPT");
    // A program started by hand from a build folder inside the clone finds
    // the script above itself.
    for (QDir dir(QCoreApplication::applicationDirPath()); script.isEmpty() && !dir.isRoot(); dir.cdUp()) {
        const QString candidate = dir.filePath(QStringLiteral("tests/support/make_test_pki.sh"));
        if (QFileInfo::exists(candidate)) script = candidate;
    }
    if (script.isEmpty() || !QFileInfo::exists(script)) {
        whyNot = QStringLiteral("no test certificates: run through ./test.sh or ctest "
                                "(QIWU_TEST_PKI_DIR or QIWU_TEST_PKI_SCRIPT is not set)");
        return std::nullopt;
    }
    // Static, because the returned paths must stay good until the program ends, when the folder is
    // removed.
    static QTemporaryDir dir;
    QProcess make;
    make.start(QStringLiteral("bash"), {script, dir.path()});
    // The wait of up to 60 seconds also fails when bash cannot start. The exit code means
    // something only after a normal exit.
    if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        whyNot = QStringLiteral("make_test_pki.sh failed (is openssl installed?)");
        return std::nullopt;
    }
    return pkiIn(dir.path());
}

}  // namespace

const TestPki* testPki(QString* whyNot) {
    static QString why;
    // The reason is stored beside the result, so later callers get the same explanation without a
    // second run of the script.
    static const std::optional<TestPki> pki = makePki(why);
    if (!pki && whyNot) *whyNot = why;
    return pki ? &*pki : nullptr;
}

bool trustTestCa(QString* whyNot) {
    const TestPki* pki = testPki(whyNot);
    if (!pki) return false;
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(pki->caFile);
    if (ca.isEmpty()) {
        if (whyNot) *whyNot = QStringLiteral("the test CA file cannot be read");
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default list instead of adding to it. Connections that already exist keep their
    // old configuration.
    tls.setCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(tls);
    return true;
}

QString fakeModelUrl(QString* whyNot) {
    // Comes before both kinds of address, since either server is reached over TLS with a
    // certificate from the test CA.
    if (!trustTestCa(whyNot)) return {};
    const QString shared = qEnvironmentVariable("QIWU_FAKE_MODEL_URL");
    if (!shared.isEmpty()) return shared;
    // Started on first use and kept for the rest of the program; it serves
    // from this thread's event loop, which the tests spin while they wait.
    static FakeModelServer* own = [] {
        const TestPki* pki = testPki();
        auto* server = new FakeModelServer(pki->serverCert, pki->serverKey);
        if (!server->listen()) {
            delete server;
            return static_cast<FakeModelServer*>(nullptr);
        }
        return server;
    }();
    // A failed listen left null in the static, so each later call ends here too.
    if (!own) {
        if (whyNot) *whyNot = QStringLiteral("the in-process fake model server could not listen");
        return {};
    }
    return own->baseUrl();
}

}  // namespace qiwu::test
