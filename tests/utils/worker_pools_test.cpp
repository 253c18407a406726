// Qt's shared pool stays Qt's: no source of the program hands work to it,
// neither by name nor through QtConcurrent or a continuation launched
// asynchronously, which default to it. Qt 6.4's raster engine splits a
// paint's fills over that pool and waits for them, so one database opening
// or page write there holds the window's paints. The program's own work goes
// to utils/worker_pools.
//
// Nor does a continuation of Qt's follow a future that a thread of the
// program's own finishes: in Qt 6.4 one attached while that thread finishes
// the future can run twice and crash. Such futures go through future_util's
// watcher-based steps.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <functional>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// A C++ source's text with its comments and its string and character
// literals blanked out, lines and offsets kept: what is left is code.
QString codeOf(const QString& source) {
    QString code = source;
    auto blank = [&code](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < std::min(to, code.size()); ++i)
            if (code[i] != u'\n') code[i] = u' ';
    };
    qsizetype i = 0;
    while (i < code.size()) {
        const QChar c = code[i];
        const QChar next = i + 1 < code.size() ? code[i + 1] : QChar();
        qsizetype stop = i + 1;
        if (c == u'/' && next == u'/') {
            stop = code.indexOf(u'\n', i);
            if (stop < 0) stop = code.size();
        } else if (c == u'/' && next == u'*') {
            stop = code.indexOf(u"*/"_s, i + 2);
            stop = stop < 0 ? code.size() : stop + 2;
        } else if (c == u'R' && next == u'"') {
            // A raw string: R"delimiter( ... )delimiter".
            const qsizetype open = code.indexOf(u'(', i);
            const QString closing = u')' + code.mid(i + 2, open - i - 2) + u'"';
            const qsizetype end = open < 0 ? -1 : code.indexOf(closing, open);
            stop = end < 0 ? code.size() : end + closing.size();
        } else if (c == u'"' || (c == u'\'' && (i == 0 || !code[i - 1].isLetterOrNumber()))) {
            // A quote after a digit or a letter separates digits (20'000).
            qsizetype j = i + 1;
            while (j < code.size() && code[j] != c) j += code[j] == u'\\' ? 2 : 1;
            stop = j + 1;
        } else {
            ++i;
            continue;
        }
        blank(i, stop);
        i = stop;
    }
    return code;
}

// Where the parenthesis opened at `open` closes; -1 when it does not.
qsizetype closingParenthesis(const QString& code, qsizetype open) {
    int depth = 0;
    for (qsizetype i = open; i < code.size(); ++i) {
        if (code[i] == u'(') ++depth;
        if (code[i] == u')' && --depth == 0) return i;
    }
    return -1;
}

// Where the block that holds `at` ends.
qsizetype blockEnd(const QString& code, qsizetype at) {
    int depth = 0;
    for (qsizetype i = at; i < code.size(); ++i) {
        if (code[i] == u'{') ++depth;
        if (code[i] == u'}' && --depth < 0) return i;
    }
    return code.size();
}

int lineAt(const QString& code, qsizetype at) { return int(QStringView(code).left(at).count(u'\n')) + 1; }

// Calls whose futures a thread of the program's own finishes: the worker
// pools' (any pool), the chat store's writer's, a listing page's read, the
// knowledge index's load, the region tree's load, a previous account's
// cases leaving, a database import's check and the PDF engine's requests.
const QString kWorkerSources =
    uR"((?:future_util::)?(?:runOnWorker|queuedWrite|readListingLater|m_catalog|catalog|loadJson|)"
    uR"(cases_set_aside::followAccount|cases_set_aside::settled|database_backup::importCaseDatabase|)"
    uR"(open|close|pageSizes?|render|pageText|outline|findText|links))"_s;
// A continuation of Qt's attached right there.
const QString kQtContinuation = uR"(\s*\.\s*(?:then|onFailed|onCanceled|unwrap)\s*\()"_s;

// Each source of the program: its path in the source tree and its text.
void forEachProgramSource(const std::function<void(const QString& path, const QString& text)>& visit) {
    // The source tree: named by ctest, or the folder a run by hand starts in.
    const QDir root(qEnvironmentVariable("QIWU_SOURCE_DIR", QDir::currentPath()));
    int files = 0;
    for (const QString& folder : {u"app"_s, u"core"_s, u"ui"_s}) {
        QVERIFY2(root.exists(folder), qPrintable(root.filePath(folder)));
        for (QDirIterator it(root.filePath(folder), {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            QFile source(it.next());
            QVERIFY(source.open(QIODevice::ReadOnly));
            ++files;
            visit(root.relativeFilePath(source.fileName()), QString::fromUtf8(source.readAll()));
        }
    }
    QVERIFY(files > 100);
}

}  // namespace

class WorkerPoolsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void programWorkStaysOffQtsSharedPool();
    void workerFuturesTakeNoContinuationOfQts();
};

void WorkerPoolsTest::programWorkStaysOffQtsSharedPool() {
    static const QRegularExpression kSharedPool(uR"(QThreadPool::globalInstance|QtConcurrent::|QtFuture::Launch::Async)"_s);
    QStringList found;
    forEachProgramSource([&](const QString& path, const QString& text) {
        const QStringList lines = text.split(u'\n');
        for (qsizetype number = 0; number < lines.size(); ++number) {
            const QString& line = lines[number];
            // What a comment says of the pool is no use of it.
            if (line.left(line.indexOf(u"//"_s)).contains(kSharedPool)) found << u"%1:%2"_s.arg(path).arg(number + 1);
        }
    });
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u"\n"_s)));
}

void WorkerPoolsTest::workerFuturesTakeNoContinuationOfQts() {
    static const QRegularExpression kCall(u"\\b"_s + kWorkerSources + u"\\s*\\("_s);
    static const QRegularExpression kKept(u"\\b(\\w+)\\s*=\\s*"_s + kWorkerSources + u"\\s*\\("_s);
    static const QRegularExpression kRightAfter(u"\\A"_s + kQtContinuation);
    QStringList found;
    forEachProgramSource([&](const QString& path, const QString& text) {
        const QString code = codeOf(text);
        // On the call itself: runOnWorker(...).then(...).
        for (auto it = kCall.globalMatch(code); it.hasNext();) {
            const QRegularExpressionMatch call = it.next();
            const qsizetype close = closingParenthesis(code, call.capturedEnd() - 1);
            if (close >= 0 && kRightAfter.match(QStringView(code).mid(close + 1)).hasMatch())
                found << u"%1:%2"_s.arg(path).arg(lineAt(code, call.capturedStart()));
        }
        // On a name the call's future was kept under, later in the same block.
        for (auto it = kKept.globalMatch(code); it.hasNext();) {
            const QRegularExpressionMatch kept = it.next();
            const QRegularExpression use(u"\\b"_s + QRegularExpression::escape(kept.captured(1)) + kQtContinuation);
            const QStringView rest = QStringView(code).left(blockEnd(code, kept.capturedEnd()));
            if (const QRegularExpressionMatch later = use.match(rest, kept.capturedEnd()); later.hasMatch())
                found << u"%1:%2"_s.arg(path).arg(lineAt(code, later.capturedStart()));
        }
    });
    QVERIFY2(found.isEmpty(), qPrintable(u"a continuation of Qt's on a future a worker finishes; "
                                         u"use future_util::then or thenUnwrap:\n"_s +
                                         found.join(u"\n"_s)));
}

QIWU_TEST_GUILESS_MAIN(WorkerPoolsTest)
#include "worker_pools_test.moc"
