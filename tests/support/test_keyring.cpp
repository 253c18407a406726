/*
 * Finds or starts a Secret Service once per process and remembers the outcome. An answering
 * session bus is used as it is; otherwise a private bus is started, its address is exported to
 * this process, and a keyring daemon is launched on it and polled until its name appears. A static
 * object owns both daemons and stops them at exit.
 */
#include "support/test_keyring.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>

namespace qiwu::test {
namespace {

// Whether the Secret Service holds its name on the bus. Asked of the bus
// itself: a call to the service would have the bus start a keyring of its
// own (not unlocked) when ours is not registered yet.
bool secretsAnswer() {
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
               QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:org.freedesktop.secrets")});
    // No bus, a missing program, a failed call or five seconds without an answer all count as no.
    return ask.waitForFinished(5000) && ask.exitCode() == 0 && ask.readAllStandardOutput().contains("boolean true");
}

// The bus and keyring of this process; stopped when the process ends.
struct OwnKeyring {
    QTemporaryDir dir;
    qint64 busPid = 0;
    std::unique_ptr<QProcess> keyring;

    // Runs before the members are destroyed, so both daemons are told to stop before their folder
    // is removed. The bus goes last, since the keyring is connected to it; it has forked away from
    // its QProcess and can be reached by its process id alone.
    ~OwnKeyring() {
        if (keyring) {
            keyring->terminate();
            keyring->waitForFinished(2000);
        }
        if (busPid > 0) ::kill(pid_t(busPid), SIGTERM);
    }
};

// Returns an empty string on success, else the reason. Whatever was started before a failure stays
// recorded in `own`, which cleans it up.
QString startOwn(OwnKeyring& own) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "dbus-send"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("no keyring for this test: %1 is not installed (./test.sh starts one)")
                .arg(QString::fromLatin1(tool));
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--fork"),
                                              QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                                              QStringLiteral("--print-pid=1")});
    // With --fork the launched process exits once the bus is running in the background, so waiting
    // for its end is waiting for the bus to be ready.
    if (!bus.waitForFinished(10000) || bus.exitCode() != 0) return QStringLiteral("dbus-daemon did not start");
    const QList<QByteArray> lines = bus.readAllStandardOutput().trimmed().split('\n');
    // The address is printed on the first line and the process id on the second.
    if (lines.size() < 2) return QStringLiteral("dbus-daemon gave no address");
    own.busPid = lines.at(1).trimmed().toLongLong();
    // Must come before the environment is copied for the keyring below, and before secretsAnswer()
    // runs dbus-send, as both find the bus through this variable.
    qputenv("DBUS_SESSION_BUS_ADDRESS", lines.at(0).trimmed());

    const QString data = own.dir.filePath(QStringLiteral("data"));
    const QString runtime = own.dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(data);
    QDir().mkpath(runtime);
    // A runtime directory is expected to be accessible to its owner alone.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    own.keyring = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    own.keyring->setProcessEnvironment(env);
    own.keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    own.keyring->start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!own.keyring->waitForStarted(10000)) return QStringLiteral("gnome-keyring-daemon did not start");
    const QByteArray password = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    // Written out now: nothing spins an event loop to do it later.
    own.keyring->write(password);
    own.keyring->waitForBytesWritten(5000);
    // The daemon reads the password up to the end of its input, so the unlocking waits for this
    // close.
    own.keyring->closeWriteChannel();
    // Ready once the Secret Service answers on the bus.
    for (int i = 0; i < 200; ++i) {
        // Up to 200 tries with 50 ms between them: about ten seconds, plus the time the queries
        // themselves take.
        if (secretsAnswer()) return QString();
        QThread::msleep(50);
    }
    return QStringLiteral("the test keyring did not answer");
}

}  // namespace

bool ensureTestKeyring(QString* whyNot) {
    static QString why;
    // A static initializer runs once, so later calls get the first outcome and its reason without
    // starting anything again. `own` is static too, which keeps the daemons alive after this
    // lambda returns.
    static const bool ready = [] {
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && secretsAnswer()) return true;
        static OwnKeyring own;
        why = startOwn(own);
        return why.isEmpty();
    }();
    if (!ready && whyNot) *whyNot = why;
    return ready;
}

}  // namespace qiwu::test
