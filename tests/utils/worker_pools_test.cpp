// Qt's shared pool stays Qt's: no source of the program hands work to it,
// neither by name nor through QtConcurrent, whose functions default to it.
// Qt 6.4's raster engine splits a paint's fills over that pool and waits
// for them, so one database opening or page write there holds the window's
// paints. The program's own work goes to utils/worker_pools.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;

class WorkerPoolsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void programWorkStaysOffQtsSharedPool();
};

void WorkerPoolsTest::programWorkStaysOffQtsSharedPool() {
    // The source tree: named by ctest, or the folder a run by hand starts in.
    const QDir root(qEnvironmentVariable("QIWU_SOURCE_DIR", QDir::currentPath()));
    static const QRegularExpression kSharedPool(uR"(QThreadPool::globalInstance|QtConcurrent::)"_s);
    QStringList found;
    int files = 0;
    for (const QString& folder : {u"app"_s, u"core"_s, u"ui"_s}) {
        QVERIFY2(root.exists(folder), qPrintable(root.filePath(folder)));
        for (QDirIterator it(root.filePath(folder), {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            QFile source(it.next());
            QVERIFY(source.open(QIODevice::ReadOnly));
            ++files;
            int number = 0;
            while (!source.atEnd()) {
                ++number;
                const QString line = QString::fromUtf8(source.readLine());
                // What a comment says of the pool is no use of it.
                if (line.left(line.indexOf(u"//"_s)).contains(kSharedPool))
                    found << u"%1:%2"_s.arg(root.relativeFilePath(source.fileName())).arg(number);
            }
        }
    }
    QVERIFY(files > 100);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u"\n"_s)));
}

QIWU_TEST_GUILESS_MAIN(WorkerPoolsTest)
#include "worker_pools_test.moc"
