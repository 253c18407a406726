// The local PDF library: import with its checks, the index committed by one
// rename, editing, categories, progress, deletion, covers, the cleaning at
// load and the one-at-a-time operation chain. Every failure must leave the
// folder and the index as they were.
#include "service/local_book_library.h"
#include "service/pdf_engine.h"

#include "support/future_wait.h"
#include "support/test_env.h"
#include "support/test_pdfs.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "support/test_registry.h"
#include <atomic>
#include <chrono>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;
namespace folder = qiwu::library_folder;

// Exercises LocalBookLibrary on real files in temporary folders, mostly comparing the folder
// listing, the raw index bytes and the books in memory before and after an operation. Each test
// starts from a new app folder and a freshly loaded library, which init() builds and cleanup()
// takes down in the opposite order. The library is built from its default collaborators, with the
// rename and the cover renderer wrapped so that a test can make them fail or count them through
// member flags. Tests with a _data slot run once per row. Tests that need their own PdfEngine
// replace m_library and drop it before that engine goes out of scope.
class LocalBookLibraryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void importChecks_data();
    void importChecks();
    void duplicateBytesAreRefusedWithTheFirstBook();
    void notLoadedLibrary();
    void editBook_data();
    void editBook();
    void longTitleFromFileNameKeepsItsCategoryEditable();
    void categories_data();
    void categories();
    void saveProgress_data();
    void saveProgress();
    void deleteBookRemovesRecordCopyAndCover();
    void deleteBookWithFailedCommitKeepsCopyAndRecord();
    void interruptedCommitLeavesOldIndexWhole();
    void loadCleansLeftoversAndKeepsUsersFiles();
    void loadRefusesIndex_data();
    void loadRefusesIndex();
    void loadOfEmptyCategories();
    void coverIsFirstPageAndKeptOnDisk();
    void coverFailureIsAbsentAndLeavesNoPendingFile();
    void operationsRunOneAtATimeAndFailuresDoNotBlock();
    void disposedLibraryNotifiesNobody();
    void finishRunsEveryOperationToItsEndWithoutAnEventLoop();
    void pageTreeCycleEndsImportWithinDeadline();
    void helperCutOffDuringImportAsksForARetry_data();
    void helperCutOffDuringImportAsksForARetry();
    void pipeOrDeviceIsRefusedBeforeItIsOpened_data();
    void pipeOrDeviceIsRefusedBeforeItIsOpened();

private:
    LocalBookLibrary::Collaborators collaborators();
    void makeLibrary();
    void loadLibrary();
    QString freshPdf(const QString& tag);
    LibraryBook import(const QString& tag, const QString& category = u"其它"_s);
    QString libraryFolder() const;
    QStringList folderEntries() const;
    QByteArray indexBytes() const;

    // Lives as long as the test object, not one test, so files from earlier tests and rows are
    // still there. A helper that writes a name again works on top of the old file.
    QTemporaryDir m_chosen;  // where the user's own files lie
    std::unique_ptr<TempAppEnv> m_env;
    // Declared after m_env, so even without cleanup() the library would be destroyed before the
    // environment that holds its folder.
    std::unique_ptr<LocalBookLibrary> m_library;
    // The three switches are atomic so that the hooks from collaborators() can use them from
    // whatever thread the library calls them on. init() resets them for every test and row.
    std::atomic<bool> m_failRename{false};
    std::atomic<int> m_renders{0};
    std::atomic<bool> m_renderNothing{false};
};

// Starts from the real collaborators and wraps two of them. The hooks capture this, so a library
// built from them must not outlive the test object.
LocalBookLibrary::Collaborators LocalBookLibraryTest::collaborators() {
    LocalBookLibrary::Collaborators c = LocalBookLibrary::defaultCollaborators();
    // The init-capture copies the default function before the assignment replaces it, so real is
    // the original and not this lambda. With m_failRename set, the rename is not even tried: from
    // and to both stay as they are, and the library has to clean up after the refusal.
    c.replaceFile = [this, real = c.replaceFile](const QString& from, const QString& to) {
        return !m_failRename && real(from, to);
    };
    // Counts each call, including those that are told to render nothing. An empty byte array
    // stands for a page that could not be drawn.
    c.firstPageRenderer = [this, real = c.firstPageRenderer](const QString& path) {
        ++m_renders;
        return m_renderNothing ? QByteArray() : real(path);
    };
    return c;
}

// Only constructs the library. It stays unloaded until loadLibrary(), which lets a test put files
// into the folder or attach a signal spy in between. Calling it again in a test acts as a restart
// over the same folder.
void LocalBookLibraryTest::makeLibrary() { m_library = std::make_unique<LocalBookLibrary>(collaborators()); }

void LocalBookLibraryTest::loadLibrary() {
    QFuture<void> loaded = m_library->load();
    // A failed QVERIFY returns from this helper only: the test is marked as failed, but the caller
    // runs on.
    QVERIFY(waitFor(loaded));
    // The future is already finished here. The call is made because it rethrows an exception
    // stored in the future, so a load that failed cannot pass as a good one.
    loaded.waitForFinished();
}

// Writes a three-page document whose middle page has no text, which is where the page count of 3
// and the clamp of saveProgress at page 3 come from. Use a new tag for each book in a test, since
// equal bytes would be refused as a duplicate.
QString LocalBookLibraryTest::freshPdf(const QString& tag) {
    // The tag in the text layer gives every file its own bytes and digest.
    return pdfs::writeTextPdf(m_chosen.filePath(tag + u".pdf"_s), {u"第一页 "_s + tag, QString(), u"宇宙洪荒"_s});
}

// For tests that need a book and expect the import to work. A wait that runs out gives an empty
// book, while a failed import throws out of result().
LibraryBook LocalBookLibraryTest::import(const QString& tag, const QString& category) {
    QFuture<LibraryBook> imported = m_library->importPdf(tag + u".pdf"_s, freshPdf(tag), category);
    if (!waitFor(imported)) return {};
    return imported.result();
}

QString LocalBookLibraryTest::libraryFolder() const { return AppPaths::applicationSupportDir() + u"/pdf_library"_s; }

// Lists directories and hidden files too, so nothing the library leaves behind escapes a
// comparison. Sorting by name makes two listings comparable as plain lists; ids begin with a
// digit, so a book's files come before index.json.
QStringList LocalBookLibraryTest::folderEntries() const {
    return QDir(libraryFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

QByteArray LocalBookLibraryTest::indexBytes() const { return pdfs::readAll(libraryFolder() + u"/index.json"_s); }

void LocalBookLibraryTest::initTestCase() { QVERIFY(m_chosen.isValid()); }

void LocalBookLibraryTest::init() {
    // The environment comes first because the library's folder lies under the application support
    // directory, which must already point into the temporary place when the library loads.
    m_env = std::make_unique<TempAppEnv>();
    m_failRename = false;
    m_renderNothing = false;
    m_renders = 0;
    makeLibrary();
    loadLibrary();
}

void LocalBookLibraryTest::cleanup() {
    // The library goes before the environment, so it never outlives the folder it works in.
    m_library.reset();
    m_env.reset();
}

// Each row pairs the name the user sees with the kind of file behind it, because the library takes
// them as separate arguments. The title comes from the name: the ending is cut off in either
// letter case, then blanks are trimmed, so "  增删卜易 .pdf" gives "增删卜易" and a bare ".pdf" falls back
// to a fixed title.
void LocalBookLibraryTest::importChecks_data() {
    QTest::addColumn<QString>("name");      // as the user sees it
    QTest::addColumn<QString>("file");      // what lies behind it
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("message");   // empty: imported
    QTest::addColumn<QString>("title");

    QTest::newRow("capital ending") << u"BOOK.PDF"_s << u"pdf"_s << u"其它"_s << QString() << u"BOOK"_s;
    QTest::newRow("name is only the ending") << u".pdf"_s << u"pdf"_s << u"六爻"_s << QString() << u"未命名书籍"_s;
    QTest::newRow("blanks around the title") << u"  增删卜易 .pdf"_s << u"pdf"_s << u"六爻"_s << QString()
                                             << u"增删卜易"_s;
    // This row and the 1100 row lie on either side of the limit for the PDF header: at byte 1000
    // it is still found, at byte 1100 the file counts as no PDF at all.
    QTest::newRow("header at byte 1000") << u"late.pdf"_s << u"header1000"_s << u"其它"_s << QString() << u"late"_s;
    QTest::newRow("other ending") << u"a.txt"_s << u"pdf"_s << u"其它"_s << u"请选择 PDF 文件"_s << QString();
    QTest::newRow("unknown category") << u"a.pdf"_s << u"pdf"_s << u"风水"_s << u"分类不存在"_s << QString();
    QTest::newRow("header beyond byte 1024") << u"a.pdf"_s << u"header1100"_s << u"其它"_s
                                             << u"文件不是有效的 PDF"_s << QString();
    QTest::newRow("text file") << u"a.pdf"_s << u"text"_s << u"其它"_s << u"文件不是有效的 PDF"_s << QString();
    // A damaged file and a locked one still have their header, so they pass that check and fail
    // only when the document is opened. That is why they share a message different from the one
    // for a text file.
    QTest::newRow("damaged") << u"a.pdf"_s << u"damaged"_s << u"其它"_s
                             << u"无法读取 PDF，请确认文件未损坏且无需密码"_s << QString();
    QTest::newRow("needs a password") << u"a.pdf"_s << u"encrypted"_s << u"其它"_s
                                      << u"无法读取 PDF，请确认文件未损坏且无需密码"_s << QString();
}

// Takes a snapshot of the chosen file, the folder and the index, runs one import, then follows one
// of two paths: a refusal must match all the snapshots, a success must show the same book in the
// result, in memory, on disk and in the index.
void LocalBookLibraryTest::importChecks() {
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(QString, category);
    QFETCH(QString, message);
    QFETCH(QString, title);

    const QString pdf = freshPdf(u"source"_s);
    QString path = pdf;
    if (file == u"header1000"_s) path = pdfs::withHeaderAt(pdf, m_chosen.filePath(u"h1000.pdf"_s), 1000);
    if (file == u"header1100"_s) path = pdfs::withHeaderAt(pdf, m_chosen.filePath(u"h1100.pdf"_s), 1100);
    if (file == u"damaged"_s) path = pdfs::truncated(pdf, m_chosen.filePath(u"damaged.pdf"_s));
    if (file == u"encrypted"_s) path = pdfs::encrypted(pdf, m_chosen.filePath(u"locked.pdf"_s));
    if (file == u"text"_s) {
        path = m_chosen.filePath(u"notes.pdf"_s);
        pdfs::writeBytes(path, "just some notes, no document\n");
    }
    QVERIFY2(!path.isEmpty(), "qpdf is needed to lock a PDF");
    const QByteArray chosenBytes = pdfs::readAll(path);
    const QStringList before = folderEntries();
    const QByteArray indexBefore = indexBytes();
    // Attached after init() has loaded the library, so the load's own signal is not counted: a
    // good import gives exactly one, a refused one none.
    QSignalSpy changes(m_library.get(), &LocalBookLibrary::changed);

    QFuture<LibraryBook> imported = m_library->importPdf(name, path, category);
    QVERIFY(waitFor(imported));
    QCOMPARE(pdfs::readAll(path), chosenBytes);  // the user's file is never changed

    if (!message.isEmpty()) {
        const std::optional<LibraryException> error = failureOf<LibraryException>(imported);
        QVERIFY(error);
        QCOMPARE(error->message(), message);
        QCOMPARE(folderEntries(), before);  // no copy, no pending file
        QCOMPARE(indexBytes(), indexBefore);
        QVERIFY(m_library->books().isEmpty());
        QCOMPARE(changes.count(), 0);
        return;
    }

    const LibraryBook book = imported.result();
    // An id is decimal digits, an underscore and lowercase hex without leading zeros, with a lone
    // 0 allowed: "17_a0" and "17_0" match, "17_0a" does not. The names of the copy and the cover
    // are built from it.
    QVERIFY(QRegularExpression(u"^[0-9]+_[1-9a-f][0-9a-f]*$|^[0-9]+_0$"_s).match(book.id).hasMatch());
    QCOMPARE(book.title, title);
    QCOMPARE(book.category, category);
    QCOMPARE(book.pageCount, 3);
    QCOMPARE(book.byteSize, qint64(chosenBytes.size()));
    QCOMPARE(book.digest, json_util::sha256Hex(chosenBytes));
    QCOMPARE(book.currentPage, 1);
    QVERIFY(!book.lastReadAt);
    QCOMPARE(m_library->books(), QList<LibraryBook>{book});
    QCOMPARE(changes.count(), 1);

    // The stored copy must be byte for byte the chosen file, in line with the size and digest
    // recorded above.
    QCOMPARE(pdfs::readAll(m_library->filePath(book)), chosenBytes);
    QCOMPARE(folderEntries(), (QStringList{book.id + u".pdf"_s, u"index.json"_s}));
    const QByteArray index = indexBytes();
    // Pins the written form of the index: key order, the version, the starting categories and no
    // line breaks. A change here changes the format that existing libraries are stored in.
    const QByteArray head = "{\"version\":1,\"categories\":[\"六爻\",\"八字\",\"其它\"],\"books\":[{\"id\":\"";
    QVERIFY(index.startsWith(head));
    QVERIFY(!index.contains('\n'));
    // Decoding the bytes from disk must give back what memory holds, so no field of the book is
    // lost in writing.
    QCOMPARE(folder::decodeIndex(index), (folder::Contents{{book}, m_library->categories()}));
}

// The match is on content: the second import has another file name and another category and is
// still refused. The exception carries the stored book, so a caller can point to it.
void LocalBookLibraryTest::duplicateBytesAreRefusedWithTheFirstBook() {
    const LibraryBook first = import(u"first"_s);
    const QString sameBytes = m_chosen.filePath(u"copy of first.pdf"_s);
    // QFile::copy does not overwrite, so the target name has to be one that no other test puts
    // into m_chosen.
    QVERIFY(QFile::copy(m_chosen.filePath(u"first.pdf"_s), sameBytes));
    const QStringList before = folderEntries();

    const auto error = failureOf<DuplicateBookException>(m_library->importPdf(u"另一个名字.pdf"_s, sameBytes, u"八字"_s));
    QVERIFY(error);
    QCOMPARE(error->message(), u"这份 PDF 已在书库中"_s);
    QCOMPARE(error->book(), first);
    QCOMPARE(folderEntries(), before);
    QCOMPARE(m_library->books(), QList<LibraryBook>{first});
}

void LocalBookLibraryTest::notLoadedLibrary() {
    // Replaces the library that init() loaded with a fresh one on which load() is not called. It
    // already offers the starting categories, but whatever would change the index is refused.
    makeLibrary();
    QCOMPARE(m_library->categories(), (QStringList{u"六爻"_s, u"八字"_s, u"其它"_s}));
    QVERIFY(failureOf<LibraryNotLoadedError>(m_library->importPdf(u"a.pdf"_s, freshPdf(u"a"_s))));
    QVERIFY(failureOf<LibraryNotLoadedError>(m_library->editBook(u"x"_s, u"其它"_s, u"书"_s)));
    QVERIFY(failureOf<LibraryNotLoadedError>(m_library->saveCategory(u"新"_s)));
    // filePath returns no future, so the error is thrown straight from the call rather than
    // delivered later.
    QVERIFY_THROWS_EXCEPTION(LibraryNotLoadedError, m_library->filePath(LibraryBook{.id = u"x"_s}));
    // Nothing to find, so nothing to fail.
    for (QFuture<void> f : {m_library->deleteBook(u"x"_s), m_library->saveProgress(u"x"_s, 2)}) {
        QVERIFY(waitFor(f));
        f.waitForFinished();
    }
    // An absent cover is an ordinary answer and not an error, even before the load.
    QFuture<std::optional<QString>> cover = m_library->coverFile(LibraryBook{.id = u"x"_s});
    QVERIFY(waitFor(cover));
    QCOMPARE(cover.result(), std::optional<QString>());
    QCOMPARE(LibraryNotLoadedError::message(), u"书库尚未加载"_s);
}

// The rows at 120 and 121 characters mark the two sides of the title limit. A title of blanks is
// empty once trimmed and gets the same message as one that is too long.
void LocalBookLibraryTest::editBook_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stored");

    QTest::newRow("trimmed") << u"  卜筮正宗 "_s << u"六爻"_s << QString() << u"卜筮正宗"_s;
    QTest::newRow("120 characters") << QString(120, u'书') << u"其它"_s << QString() << QString(120, u'书');
    QTest::newRow("121 characters") << QString(121, u'书') << u"其它"_s << u"书名需为 1–120 个字"_s << QString();
    QTest::newRow("blank") << u"   "_s << u"其它"_s << u"书名需为 1–120 个字"_s << QString();
    QTest::newRow("unknown category") << u"书"_s << u"风水"_s << u"分类不存在"_s << QString();
}

void LocalBookLibraryTest::editBook() {
    QFETCH(QString, title);
    QFETCH(QString, category);
    QFETCH(QString, message);
    QFETCH(QString, stored);
    const LibraryBook book = import(u"edit"_s);
    const QByteArray indexBefore = indexBytes();

    QFuture<void> edited = m_library->editBook(book.id, category, title);
    QVERIFY(waitFor(edited));
    if (!message.isEmpty()) {
        const auto error = failureOf<LibraryException>(edited);
        QVERIFY(error);
        QCOMPARE(error->message(), message);
        QCOMPARE(m_library->books(), QList<LibraryBook>{book});
        QCOMPARE(indexBytes(), indexBefore);
        return;
    }
    // Only the title and the category may differ from the imported book. Comparing whole records
    // also catches an edit that disturbs the id, the digest or the progress.
    const LibraryBook expected = book.copyWith({.title = stored, .category = category});
    QCOMPARE(m_library->books(), QList<LibraryBook>{expected});
    QCOMPARE(folder::decodeIndex(indexBytes()).books, QList<LibraryBook>{expected});
}

// An imported title is not held to the 120 characters that an edit allows. Here it has 130, and an
// edit that passes it back unchanged must go through, or such a book could never change its
// category. Adding one character makes it a new title of 131, which is refused.
void LocalBookLibraryTest::longTitleFromFileNameKeepsItsCategoryEditable() {
    const QString longName = QString(130, u'卦');
    const QString path = freshPdf(u"long"_s);
    QFuture<LibraryBook> imported = m_library->importPdf(longName + u".pdf"_s, path);
    QVERIFY(waitFor(imported));
    const LibraryBook book = imported.result();
    QCOMPARE(book.title, longName);  // kept as the file was named

    QFuture<void> moved = m_library->editBook(book.id, u"六爻"_s, book.title);
    QVERIFY(waitFor(moved));
    moved.waitForFinished();
    QCOMPARE(m_library->books().at(0).category, u"六爻"_s);
    QCOMPARE(m_library->books().at(0).title, longName);

    // A new title must still fit.
    const auto error = failureOf<LibraryException>(m_library->editBook(book.id, u"六爻"_s, longName + u"新"_s));
    QVERIFY(error);
    QCOMPARE(error->kind(), LibraryException::Kind::invalidTitle);
}

// Every row starts from the same three categories and two books, one in 八字 and one in 六爻. Refused
// rows expect the initial list again, so they also prove that nothing changed.
void LocalBookLibraryTest::categories_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("previous");  // empty: none
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<QString>("baziBookCategory");  // where the book of "八字" ends up

    const QStringList initial{u"六爻"_s, u"八字"_s, u"其它"_s};
    const QString bad = u"分类需为 1–20 个字，不能使用“全部”"_s;
    QTest::newRow("add at the end") << u"add"_s << u" 风水 "_s << QString() << QString()
                                    << QStringList{u"六爻"_s, u"八字"_s, u"其它"_s, u"风水"_s} << u"八字"_s;
    QTest::newRow("add 20 characters") << u"add"_s << QString(20, u'名') << QString() << QString()
                                       << initial + QStringList{QString(20, u'名')} << u"八字"_s;
    QTest::newRow("add 21 characters") << u"add"_s << QString(21, u'名') << QString() << bad << initial << u"八字"_s;
    QTest::newRow("add the all-filter word") << u"add"_s << u"全部"_s << QString() << bad << initial << u"八字"_s;
    QTest::newRow("add blank") << u"add"_s << u"  "_s << QString() << bad << initial << u"八字"_s;
    QTest::newRow("add existing") << u"add"_s << u"八字"_s << QString() << u"已有同名分类"_s << initial
                                  << u"八字"_s;
    // A renamed category keeps its place in the list, here the second, and its books take the new
    // name with it.
    QTest::newRow("rename in place, books follow")
        << u"rename"_s << u"命理"_s << u"八字"_s << QString() << QStringList{u"六爻"_s, u"命理"_s, u"其它"_s}
        << u"命理"_s;
    // Renaming to the same name is accepted and changes nothing. The check for a taken name must
    // therefore leave out the category being renamed, or this row would fail with "已有同名分类".
    QTest::newRow("rename to itself") << u"rename"_s << u"八字"_s << u"八字"_s << QString() << initial << u"八字"_s;
    QTest::newRow("rename the default") << u"rename"_s << u"杂项"_s << u"其它"_s << u"默认分类不能改名"_s
                                        << initial << u"八字"_s;
    QTest::newRow("rename onto another") << u"rename"_s << u"六爻"_s << u"八字"_s << u"已有同名分类"_s << initial
                                         << u"八字"_s;
    QTest::newRow("rename a missing one") << u"rename"_s << u"新"_s << u"无此分类"_s << u"分类不存在"_s << initial
                                          << u"八字"_s;
    // Deleting a category deletes no book: its books move to 其它. That is why 其它 itself can be
    // neither renamed nor deleted.
    QTest::newRow("delete moves books to the default")
        << u"delete"_s << u"八字"_s << QString() << QString() << QStringList{u"六爻"_s, u"其它"_s} << u"其它"_s;
    QTest::newRow("delete the default") << u"delete"_s << u"其它"_s << QString() << u"默认分类不能删除"_s
                                        << initial << u"八字"_s;
}

void LocalBookLibraryTest::categories() {
    QFETCH(QString, op);
    QFETCH(QString, name);
    QFETCH(QString, previous);
    QFETCH(QString, message);
    QFETCH(QStringList, categories);
    QFETCH(QString, baziBookCategory);
    // Books are listed in the order of import, so this one is at index 0 and the next at index 1.
    // The checks below rely on that order.
    const LibraryBook bazi = import(u"bazi"_s, u"八字"_s);
    const LibraryBook liuyao = import(u"liuyao"_s, u"六爻"_s);

    QFuture<void> done;
    if (op == u"add"_s) done = m_library->saveCategory(name);
    if (op == u"rename"_s) done = m_library->saveCategory(name, previous);
    if (op == u"delete"_s) done = m_library->deleteCategory(name);
    QVERIFY(waitFor(done));
    if (message.isEmpty()) {
        done.waitForFinished();
    } else {
        const auto error = failureOf<LibraryException>(done);
        QVERIFY(error);
        QCOMPARE(error->message(), message);
    }
    QCOMPARE(m_library->categories(), categories);
    QCOMPARE(m_library->books().at(0).category, baziBookCategory);
    QCOMPARE(m_library->books().at(1).category, u"六爻"_s);
    // The index holds what memory holds, and every copy stays.
    QCOMPARE(folder::decodeIndex(indexBytes()), (folder::Contents{m_library->books(), categories}));
    QVERIFY(QFile::exists(m_library->filePath(bazi)));
    QVERIFY(QFile::exists(m_library->filePath(liuyao)));
}

// The page is clamped into the book's range instead of being refused. With three pages, 0 is
// stored as 1 and 99 as 3.
void LocalBookLibraryTest::saveProgress_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("stored");
    QTest::newRow("page 0 is the first") << 0 << 1;
    QTest::newRow("inside") << 2 << 2;
    QTest::newRow("past the end is the last") << 99 << 3;
}

void LocalBookLibraryTest::saveProgress() {
    QFETCH(int, page);
    QFETCH(int, stored);
    const LibraryBook book = import(u"progress"_s);
    // Taken before the call, so the stored reading time can be checked as not earlier than this
    // moment without knowing its exact value.
    const LocalDateTime before = LocalDateTime::now();

    QFuture<void> saved = m_library->saveProgress(book.id, page);
    QVERIFY(waitFor(saved));
    saved.waitForFinished();
    const LibraryBook now = m_library->books().at(0);
    QCOMPARE(now.currentPage, stored);
    QVERIFY(now.lastReadAt && *now.lastReadAt >= before);
    // Compares the whole record, which also shows that the reading time comes back from the index
    // text with the same value.
    QCOMPARE(folder::decodeIndex(indexBytes()).books.at(0), now);

    // An id no book has writes nothing and tells nobody.
    const QByteArray index = indexBytes();
    QSignalSpy changes(m_library.get(), &LocalBookLibrary::changed);
    QFuture<void> unknown = m_library->saveProgress(u"no_such_book"_s, 2);
    QVERIFY(waitFor(unknown));
    unknown.waitForFinished();
    QCOMPARE(indexBytes(), index);
    QCOMPARE(changes.count(), 0);
}

void LocalBookLibraryTest::deleteBookRemovesRecordCopyAndCover() {
    const LibraryBook gone = import(u"gone"_s);
    const LibraryBook kept = import(u"kept"_s);
    // The cover is made on request, so without this call there would be no cover file for the
    // deletion to remove.
    QFuture<std::optional<QString>> cover = m_library->coverFile(gone);
    QVERIFY(waitFor(cover));
    QVERIFY(cover.result());

    QFuture<void> deleted = m_library->deleteBook(gone.id);
    QVERIFY(waitFor(deleted));
    deleted.waitForFinished();
    QCOMPARE(m_library->books(), QList<LibraryBook>{kept});
    QCOMPARE(folderEntries(), (QStringList{kept.id + u".pdf"_s, u"index.json"_s}));
    QCOMPARE(folder::decodeIndex(indexBytes()).books, QList<LibraryBook>{kept});
}

void LocalBookLibraryTest::deleteBookWithFailedCommitKeepsCopyAndRecord() {
    const LibraryBook book = import(u"precious"_s);
    QFuture<std::optional<QString>> cover = m_library->coverFile(book);
    QVERIFY(waitFor(cover));
    const QStringList before = folderEntries();
    const QByteArray index = indexBytes();

    // Set only now, because the import above commits the index through the same rename. From here
    // on a commit fails.
    m_failRename = true;
    QFuture<void> deleted = m_library->deleteBook(book.id);
    QVERIFY(waitFor(deleted));
    QVERIFY(failureOf<LibraryFileError>(deleted));
    QCOMPARE(m_library->books(), QList<LibraryBook>{book});
    // This pins the order inside a deletion: the index is committed first and the files go
    // afterwards. The other way round, a failed commit would leave a record whose copy is gone.
    // The equal listing also shows that no pending index stays behind.
    QCOMPARE(folderEntries(), before);  // the copy and the cover are still there
    QCOMPARE(indexBytes(), index);
}

void LocalBookLibraryTest::interruptedCommitLeavesOldIndexWhole() {
    const LibraryBook book = import(u"old"_s);
    const QByteArray index = indexBytes();
    m_failRename = true;
    QSignalSpy changes(m_library.get(), &LocalBookLibrary::changed);

    const auto error = failureOf<LibraryFileError>(m_library->editBook(book.id, u"八字"_s, u"新书名"_s));
    QVERIFY(error);
    // The error names the step that failed, so a refused rename can be told from a failed copy.
    QCOMPARE(error->step(), LibraryFileError::Step::rename);
    // The edit must not reach memory before the commit has succeeded, otherwise the library would
    // show a title that is gone after a restart.
    QCOMPARE(m_library->books(), QList<LibraryBook>{book});
    QCOMPARE(changes.count(), 0);
    QCOMPARE(indexBytes(), index);

    // A crash right after writing the pending index leaves it behind; the
    // next load reads the old index whole and removes the leftover.
    pdfs::writeBytes(libraryFolder() + u"/index.pending"_s, R"({"version":1,"categ)");
    m_failRename = false;
    // A second library over the same folder stands for the next start of the program.
    makeLibrary();
    loadLibrary();
    QCOMPARE(m_library->books(), QList<LibraryBook>{book});
    QVERIFY(!folderEntries().contains(u"index.pending"_s));
}

// Load removes a file only if its name has the form the library itself writes and no record
// belongs to it. The four "1700000000000000_dead" files and index.pending fit that and go; a note,
// a name ending in .PDF and a directory do not and stay.
void LocalBookLibraryTest::loadCleansLeftoversAndKeepsUsersFiles() {
    const LibraryBook book = import(u"kept"_s);
    QFuture<std::optional<QString>> cover = m_library->coverFile(book);
    QVERIFY(waitFor(cover));
    const QString dir = libraryFolder() + u'/';
    for (const QString& name : {u"1700000000000000_dead.pdf"_s, u"1700000000000000_dead.cover.png"_s,
                                u"1700000000000000_dead.pending"_s, u"1700000000000000_dead.cover.pending"_s,
                                u"index.pending"_s, u"我的笔记.txt"_s, book.id + u".PDF"_s})
        pdfs::writeBytes(dir + name, "left behind");
    // A directory, although its name ends in .pdf, to show that the cleaning takes files only.
    QVERIFY(QDir().mkpath(dir + u"folder.pdf"_s));

    makeLibrary();
    QSignalSpy changes(m_library.get(), &LocalBookLibrary::changed);
    loadLibrary();
    // A load gives one signal, however many leftovers it removed.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(m_library->books(), QList<LibraryBook>{book});
    // The listing sorts by character code: for the same id, ".PDF" comes before ".cover.png", and
    // that before ".pdf", since capitals precede small letters.
    QCOMPARE(folderEntries(), (QStringList{book.id + u".PDF"_s, book.id + u".cover.png"_s, book.id + u".pdf"_s,
                                           u"folder.pdf"_s, u"index.json"_s, u"我的笔记.txt"_s}));
}

void LocalBookLibraryTest::loadRefusesIndex_data() {
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QString>("message");  // of a LibraryException or LibraryDataError; empty: another failure
    const QByteArray goodBook =
        R"({"id":"1_a","title":"t","category":"其它","pageCount":1,"byteSize":1,"digest":"d",)"
        R"("importedAt":"2024-01-01T00:00:00.000","currentPage":1,"lastReadAt":null})";
    QTest::newRow("version 2") << QByteArray(R"({"version":2,"categories":[],"books":[]})")
                               << u"书库格式无法识别，请更新 App 后重试"_s;
    QTest::newRow("no version") << QByteArray(R"({"categories":[],"books":[]})")
                                << u"书库格式无法识别，请更新 App 后重试"_s;
    // Only the id differs from a good record: "1_a" becomes "1 a", and the blank alone makes the
    // record invalid.
    QTest::newRow("record with a bad id")
        << (R"({"version":1,"categories":[],"books":[)" + QByteArray(goodBook).replace("1_a", "1 a") + "]}")
        << u"书库记录无效"_s;
    QTest::newRow("categories not text") << (R"({"version":1,"categories":[3],"books":[)" + goodBook + "]}")
                                         << QString();
    QTest::newRow("not JSON") << QByteArray(R"({"version":1,"categ)") << QString();
}

void LocalBookLibraryTest::loadRefusesIndex() {
    QFETCH(QByteArray, index);
    QFETCH(QString, message);
    const QString dir = libraryFolder() + u'/';
    pdfs::writeBytes(dir + u"index.json"_s, index);
    // This copy and the pending file are what a cleaning might remove. Both must survive, because
    // an index that cannot be read does not tell which files still belong to a book.
    pdfs::writeBytes(dir + u"1_a.pdf"_s, "copy");
    pdfs::writeBytes(dir + u"x.pending"_s, "pending");
    const QStringList before = folderEntries();

    makeLibrary();
    QFuture<void> loaded = m_library->load();
    QVERIFY(waitFor(loaded));
    QString got;
    try {
        loaded.waitForFinished();
        QFAIL("the index was read");
    } catch (const LibraryException& e) {
        got = e.message();
    } catch (const LibraryDataError& e) {
        got = e.message();
    }
    QCOMPARE(got, message);
    QCOMPARE(folderEntries(), before);  // nothing deleted
    // A refused load leaves the library unloaded, so later operations cannot write a new index
    // over the one that could not be read.
    QVERIFY(!m_library->isLoaded());
    QVERIFY_THROWS_EXCEPTION(LibraryNotLoadedError, m_library->filePath(LibraryBook{.id = u"1_a"_s}));
}

// An index with no categories gets its list rebuilt from the books: the default first, then each
// category where it first appears. The books here name 风水, 六爻, 风水, 命理, so the list is 其它, 风水, 六爻,
// 命理, with the repeat left out.
void LocalBookLibraryTest::loadOfEmptyCategories() {
    const QByteArray book = R"({"id":"ID","title":"t","category":"CAT","pageCount":1,"byteSize":1,"digest":"ID",)"
                            R"("importedAt":"2024-01-01T00:00:00.000","currentPage":1})";
    QByteArray books;
    for (const char* pair : {"a:风水", "b:六爻", "c:风水", "d:命理"}) {
        const QList<QByteArray> parts = QByteArray(pair).split(':');
        // "ID" stands in the template twice, as id and as digest, so one replacement gives each
        // record its own value for both. The template has no lastReadAt, which load accepts.
        books += (books.isEmpty() ? "" : ",") + QByteArray(book).replace("ID", parts[0]).replace("CAT", parts[1]);
    }
    pdfs::writeBytes(libraryFolder() + u"/index.json"_s, R"({"version":1,"categories":[],"books":[)" + books + "]}");
    makeLibrary();
    loadLibrary();
    QCOMPARE(m_library->categories(), (QStringList{u"其它"_s, u"风水"_s, u"六爻"_s, u"命理"_s}));
    // None of these records has a PDF in the folder, and load keeps them all the same.
    QCOMPARE(m_library->books().size(), 4);
}

void LocalBookLibraryTest::coverIsFirstPageAndKeptOnDisk() {
    const LibraryBook book = import(u"cover"_s);
    QFuture<std::optional<QString>> first = m_library->coverFile(book);
    QVERIFY(waitFor(first));
    QCOMPARE(first.result(), std::optional<QString>(libraryFolder() + u'/' + book.id + u".cover.png"_s));
    const QImage image(*first.result(), "PNG");
    // The longer side is scaled to 256 and the shorter one follows: 420 × 256 / 595 = 180.7,
    // rounded to 181.
    QCOMPARE(image.size(), QSize(181, 256));  // A5, 420 × 595 points
    QCOMPARE(QColor(image.pixel(0, 0)), QColor(Qt::white));
    // QIWU_TEST_SHOTS names a folder to keep the cover in, to look at it.
    if (const QString shots = qEnvironmentVariable("QIWU_TEST_SHOTS"); !shots.isEmpty())
        QFile::copy(*first.result(), shots + u"/library_cover.png"_s);

    QFuture<std::optional<QString>> again = m_library->coverFile(book);
    QVERIFY(waitFor(again));
    QCOMPARE(again.result(), first.result());
    // Two requests but one rendering: the second answer came from the file on disk.
    QCOMPARE(m_renders.load(), 1);

    // The library is loaded this time, and a book it does not hold still gets an absent cover and
    // no error.
    QFuture<std::optional<QString>> stranger = m_library->coverFile(LibraryBook{.id = u"1_nobody"_s});
    QVERIFY(waitFor(stranger));
    QCOMPARE(stranger.result(), std::optional<QString>());
}

void LocalBookLibraryTest::coverFailureIsAbsentAndLeavesNoPendingFile() {
    const LibraryBook book = import(u"nocover"_s);
    m_renderNothing = true;
    QFuture<std::optional<QString>> none = m_library->coverFile(book);
    QVERIFY(waitFor(none));
    QCOMPARE(none.result(), std::optional<QString>());

    // A copy the engine cannot read gives no cover either, and no error.
    m_renderNothing = false;
    // Overwrites the library's own copy. The header is in place but no document follows, so the
    // real renderer is the one that has to fail.
    pdfs::writeBytes(m_library->filePath(book), "%PDF-1.4 but nothing else");
    QFuture<std::optional<QString>> broken = m_library->coverFile(book);
    QVERIFY(waitFor(broken));
    QCOMPARE(broken.result(), std::optional<QString>());
    // Neither a cover nor its pending file may remain, after either of the two failures.
    QCOMPARE(folderEntries(), (QStringList{book.id + u".pdf"_s, u"index.json"_s}));
}

void LocalBookLibraryTest::operationsRunOneAtATimeAndFailuresDoNotBlock() {
    // All input files are made before or between the calls, and the three operations are queued
    // without waiting for one another.
    const QString damaged = pdfs::truncated(freshPdf(u"whole"_s), m_chosen.filePath(u"damaged.pdf"_s));
    QStringList finished;
    QFuture<LibraryBook> first = m_library->importPdf(u"damaged.pdf"_s, damaged);
    QFuture<LibraryBook> second = m_library->importPdf(u"good.pdf"_s, freshPdf(u"good"_s));
    QFuture<void> third = m_library->saveProgress(u"missing"_s, 1);
    // A continuation that takes the future itself, and not its result, also runs when the
    // operation failed. That lets the failed import record its place in the order.
    first.then(QtFuture::Launch::Sync, [&](QFuture<LibraryBook>) { finished << u"first"_s; });
    second.then(QtFuture::Launch::Sync, [&](QFuture<LibraryBook>) { finished << u"second"_s; });
    third.then(QtFuture::Launch::Sync, [&](QFuture<void>) { finished << u"third"_s; });
    QVERIFY(waitFor(third));
    QCOMPARE(finished, (QStringList{u"first"_s, u"second"_s, u"third"_s}));
    QVERIFY(failureOf<LibraryException>(first));
    QCOMPARE(second.result().title, u"good"_s);
    QCOMPARE(m_library->books().size(), 1);
}

void LocalBookLibraryTest::disposedLibraryNotifiesNobody() {
    QSignalSpy changes(m_library.get(), &LocalBookLibrary::changed);
    m_library->dispose();
    // After dispose() only the signal stops: the import still runs to its end and the book is in
    // memory.
    const LibraryBook book = import(u"quiet"_s);
    QCOMPARE(m_library->books(), QList<LibraryBook>{book});
    QCOMPARE(changes.count(), 0);
}

// A program that has quit runs no event loop any more: what the library was
// asked to do still lands, and so does what it is asked afterwards, while a
// cover nobody will see is not drawn.
void LocalBookLibraryTest::finishRunsEveryOperationToItsEndWithoutAnEventLoop() {
    const LibraryBook book = import(u"kept"_s);
    m_renders = 0;
    // Three operations are queued and none is waited for. From here on the test runs no event loop
    // of its own, so finish() has to drive them all.
    QFuture<LibraryBook> importing = m_library->importPdf(u"late.pdf"_s, freshPdf(u"late"_s));
    QFuture<void> progress = m_library->saveProgress(book.id, 2);
    QFuture<std::optional<QString>> cover = m_library->coverFile(book);
    m_library->finish();
    // Checked without any wait: once finish() returns, each future must already be complete.
    QVERIFY(importing.isFinished() && progress.isFinished() && cover.isFinished());
    QCOMPARE(importing.result().title, u"late"_s);
    QCOMPARE(cover.result(), std::nullopt);
    QCOMPARE(m_renders.load(), 0);

    // After finish() an operation is complete when its call returns, so it works even where
    // nothing would deliver a later result.
    QVERIFY(m_library->saveCategory(u"新"_s).isFinished());
    const folder::Contents stored = folder::decodeIndex(indexBytes());
    QCOMPARE(stored.books.size(), 2);
    const auto kept = std::find_if(stored.books.cbegin(), stored.books.cend(),
                                   [&](const LibraryBook& b) { return b.id == book.id; });
    QVERIFY(kept != stored.books.cend());
    // The progress was queued behind an import, so this also shows that operations waiting in the
    // chain reach the disk.
    QCOMPARE(kept->currentPage, 2);
    QVERIFY(stored.categories.contains(u"新"_s));
}

void LocalBookLibraryTest::pageTreeCycleEndsImportWithinDeadline() {
    // The engine's deadline, short for the test; the import's own checks
    // (copy, digest) take a moment on top.
    constexpr std::chrono::milliseconds kDeadline{5000};
    PdfEngine::Options options;
    options.deadline = kDeadline;
    PdfEngine engine(options);
    // Uses the plain default collaborators with this engine's opener, so the switches for failing
    // renames and renders have no effect in this test.
    m_library = std::make_unique<LocalBookLibrary>(LocalBookLibrary::defaultCollaborators(engine.opener()));
    loadLibrary();
    // The page tree leads back into itself, so a reader that simply follows it would never come to
    // an end.
    const QString cycle = pdfs::pageTreeCycle(m_chosen.filePath(u"cycle.pdf"_s));

    QElapsedTimer clock;
    clock.start();
    QFuture<LibraryBook> hostile = m_library->importPdf(u"cycle.pdf"_s, cycle);
    // Queued behind it in the library's one-at-a-time chain.
    QFuture<LibraryBook> next = m_library->importPdf(u"next.pdf"_s, freshPdf(u"next"_s));
    const std::optional<LibraryException> error = failureOf<LibraryException>(hostile);
    QVERIFY(error);
    // Given up at the deadline (which looks like any stalled helper, so the
    // user may try again) or found unreadable before it.
    QVERIFY2(error->kind() == LibraryException::Kind::pdfReadCutOff ||
                 error->kind() == LibraryException::Kind::unreadablePdf,
             qPrintable(error->message()));
    // The limit is 5000 + 3000 = 8000 ms. It is checked before waiting for the next import, whose
    // time must not count.
    QVERIFY2(clock.elapsed() < kDeadline.count() + 3000, qPrintable(QString::number(clock.elapsed())));
    // The engine must still serve the queued import after giving up on the one before it.
    QVERIFY(waitFor(next));
    QCOMPARE(next.result().title, u"next"_s);
    QCOMPARE(m_library->books().size(), 1);
    QVERIFY(folderEntries().filter(u".pending"_s).isEmpty());
    // The library holds an opener of the local engine, while m_library is a member that lives on.
    // It has to go first, before the engine is destroyed at the end of this function.
    m_library.reset();
}

void LocalBookLibraryTest::helperCutOffDuringImportAsksForARetry_data() {
    QTest::addColumn<bool>("killed");  // else left frozen past the deadline
    QTest::newRow("helper killed") << true;
    QTest::newRow("helper stalled past its deadline") << false;
}

// A sound file whose reading the helper did not finish: the user is asked to
// try again, not told the file is damaged, and the retry imports it.
void LocalBookLibraryTest::helperCutOffDuringImportAsksForARetry() {
#if defined(Q_OS_UNIX)
    QFETCH(bool, killed);
    PdfEngine::Options options;
    // Stalled: a deadline a checked build's helper starts within. Killed: one
    // long enough that only the test's kill ends the request, even under load.
    options.deadline = killed ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(5000);
    PdfEngine engine(options);
    m_library = std::make_unique<LocalBookLibrary>(LocalBookLibrary::defaultCollaborators(engine.opener()));
    loadLibrary();
    // A helper at work, then frozen, so the import's request waits in its input.
    QFuture<std::shared_ptr<PdfDocument>> warm = engine.open(freshPdf(u"warm"_s));
    QVERIFY(waitFor(warm));
    const qint64 pid = engine.helperProcessId();
    QVERIFY(pid > 0);
    // A stopped process keeps its pipes open but reads nothing. To the engine it looks alive and
    // silent, which is the stalled case as it stands.
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    const QString pdf = freshPdf(u"sound"_s);
    const QStringList before = folderEntries();
    const QByteArray indexBefore = indexBytes();

    QFuture<LibraryBook> imported = m_library->importPdf(u"好书.pdf"_s, pdf);
    if (killed) {
        // The bytes waiting in the helper's input pipe, read through /proc.
        const auto waiting = [pid] {
            const int fd = ::open(qPrintable(u"/proc/%1/fd/0"_s.arg(pid)), O_RDONLY | O_NONBLOCK);
            int bytes = 0;
            if (fd >= 0 && ::ioctl(fd, FIONREAD, &bytes) != 0) bytes = 0;
            if (fd >= 0) ::close(fd);
            return bytes;
        };
        // The kill must come only when the request has reached the helper. Earlier, the import
        // might meet a helper already dead, which is another case than being cut off in the
        // middle.
        QTRY_VERIFY_WITH_TIMEOUT(waiting() > 0, 60000);
        // SIGKILL also ends a stopped process, so it need not be continued first.
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    }
    const std::optional<LibraryException> error = failureOf<LibraryException>(imported);
    QVERIFY(error);
    QCOMPARE(error->kind(), LibraryException::Kind::pdfReadCutOff);
    QCOMPARE(error->message(), u"PDF 暂时无法读取，请重试；若多次失败，请确认文件未损坏"_s);
    QCOMPARE(folderEntries(), before);
    QCOMPARE(indexBytes(), indexBefore);
    QVERIFY(m_library->books().isEmpty());

    // The same file is imported again through the same library and engine, with no reset in
    // between.
    QFuture<LibraryBook> retried = m_library->importPdf(u"好书.pdf"_s, pdf);
    QVERIFY(waitFor(retried));
    QCOMPARE(retried.result().title, u"好书"_s);
    // One helper for the warm-up and the import that was cut off, and one for the retry. A higher
    // number would mean that helpers were started without need.
    QCOMPARE(engine.helpersStarted(), 2);
    m_library.reset();
#else
    QSKIP("freezes and kills the helper with POSIX signals");
#endif
}

void LocalBookLibraryTest::pipeOrDeviceIsRefusedBeforeItIsOpened_data() {
#if defined(Q_OS_UNIX)
    QTest::addColumn<QString>("path");
    const QString pipe = m_chosen.filePath(u"pipe.pdf"_s);
    // mkfifo fails if the name is taken, and so does creating the link below, so both names are
    // cleared first.
    QFile::remove(pipe);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QTest::newRow("pipe") << pipe;
    const QString zero = m_chosen.filePath(u"zero.pdf"_s);
    QFile::remove(zero);
    // Reading /dev/zero never comes to an end, so copying it would go on for ever. Being a link,
    // it also shows that the check looks at what the path leads to.
    QVERIFY(QFile::link(u"/dev/zero"_s, zero));
    QTest::newRow("link to /dev/zero") << zero;
#endif
}

void LocalBookLibraryTest::pipeOrDeviceIsRefusedBeforeItIsOpened() {
#if defined(Q_OS_UNIX)
    QFETCH(QString, path);
    QElapsedTimer clock;
    clock.start();
    // Opening a pipe for reading blocks until someone opens it for writing, and here nobody does.
    // The library must therefore look at the kind of file before opening it, or this import would
    // hold up the whole chain.
    QFuture<LibraryBook> refused = m_library->importPdf(u"x.pdf"_s, path);
    QFuture<LibraryBook> next = m_library->importPdf(u"next.pdf"_s, freshPdf(u"after"_s));
    const std::optional<LibraryFileError> error = failureOf<LibraryFileError>(refused);
    QVERIFY(error);
    QCOMPARE(error->step(), LibraryFileError::Step::copy);
    // The time is measured before waiting for the next import, so it covers only the refusal and
    // the making of one small PDF.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(waitFor(next));
    QCOMPARE(m_library->books().size(), 1);
    QVERIFY(folderEntries().filter(u".pending"_s).isEmpty());
    QCOMPARE(folderEntries().filter(u".pdf"_s).size(), 1);  // the next book's copy
#else
    QSKIP("pipes and device files are POSIX");
#endif
}

QIWU_TEST_MAIN(LocalBookLibraryTest)
#include "local_book_library_test.moc"
