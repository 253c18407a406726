// The fake model provider as a program, which ./test.sh starts once for the
// whole run: serves on 127.0.0.1 at a free port and writes that port to a
// file once it listens.
//   qiwu_fake_model_server --cert server.pem --key server.key --port-file F
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>

#include "support/fake_model_server.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.addOptions({{QStringLiteral("cert"), QStringLiteral("Server certificate (PEM)."), QStringLiteral("file")},
                     {QStringLiteral("key"), QStringLiteral("Server key (PEM)."), QStringLiteral("file")},
                     {QStringLiteral("port-file"), QStringLiteral("Where to write the port."), QStringLiteral("file")}});
    args.process(app);
    qiwu::test::FakeModelServer server(args.value(QStringLiteral("cert")), args.value(QStringLiteral("key")));
    server.setRecording(false);
    if (!server.listen()) {
        qCritical("fake model server: cannot listen (certificate or key unreadable?)");
        return 1;
    }
    QSaveFile portFile(args.value(QStringLiteral("port-file")));
    if (!portFile.open(QIODevice::WriteOnly) || portFile.write(QByteArray::number(server.port())) < 0 ||
        !portFile.commit()) {
        qCritical("fake model server: cannot write the port file");
        return 1;
    }
    return app.exec();
}
