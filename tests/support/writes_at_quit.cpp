/*
 * Fills the stores in a child process and checks from the parent what survived its exit. The
 * constants below are the contract between the two halves: the child writes them and the parent
 * looks for the same values. Set-up saves are awaited so that later steps build on finished ones,
 * while the futures of the final rewrites and the deletion are dropped. The parent looks at the
 * exit first, then at leftover logs, and only then opens the databases, since opening one could
 * create a log of its own.
 */
#include "support/writes_at_quit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QDirIterator>

#include "model/ai_conversation.h"
#include "model/bazi_collection.h"
#include "model/object_db.h"
#include "providers/ai_provider.h"
#include "providers/isar_provider.h"
#include "service/case_database.h"
#include "service/case_store.h"
#include "service/ai_image_store.h"
#include "service/ai_repository.h"
#include "service/library_folder.h"
#include "service/local_book_library.h"
#include "support/test_registry.h"
#include "utils/future_util.h"
#include "utils/local_date_time.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::test {
namespace {

const QString kLastTitle = u"最后一版"_s;
const QString kGoneTitle = u"将删除"_s;
const QStringList kNewCategories{u"甲"_s, u"乙"_s};
const QString kSavedCaseName = u"退出前保存"_s;

// Waits by running the event loop, so steps that must continue on this thread can finish; a
// blocking wait would hold them up. A future still open after 60 seconds ends the process, which
// the parent sees as an unclean exit.
template <class T>
T awaitAtQuitTest(QFuture<T> future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 60'000)) qFatal("future did not finish");
    return future_util::awaitResult(std::move(future));
}

// A conversation long enough that each rewrite takes the writer a moment.
AiConversation longConversation(const QString& title, std::optional<AiImage> image = std::nullopt) {
    AiConversation c;
    c.title = title;
    c.updatedAt = QDateTime::currentDateTime();
    for (int i = 0; i < 60; ++i) {
        AiMessage m;
        m.id = QString::number(i);
        m.role = i % 2 ? u"assistant"_s : u"user"_s;
        m.content = u"卦象"_s.repeated(200) + QString::number(i);
        m.createdAt = LocalDateTime::now();
        if (i == 0) m.attachedImage = image;
        c.messagesJson.append(m.toJsonText());
    }
    return c;
}

// Goes through the real image store, so the deletion later has a file to remove.
AiImage storedImage() {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return awaitAtQuitTest(AiImageStore::instance().importBytes(png));
}

}  // namespace

void issueWritesLeftQueuedAtQuit(ProviderContainer& container, int rewrites) {
    const std::shared_ptr<AiRepository> repository = awaitAtQuitTest(container.readFuture(aiRepositoryProvider));
    AiConversation kept = longConversation(u"第一版"_s);
    AiConversation gone = longConversation(kGoneTitle, storedImage());
    // Both first saves finish before the queue builds up, so the removal below meets a stored
    // conversation and not one still waiting to be written.
    awaitAtQuitTest(repository->save(kept));
    awaitAtQuitTest(repository->save(gone));

    // The case database, opened as the program opens it, with a case saved.
    const std::shared_ptr<ObjectDatabase> cases = awaitAtQuitTest(container.readFuture(isarClientProvider));
    Bazi saved = Bazi::create(QDateTime::currentDateTime());
    saved.name = kSavedCaseName;
    saved.date = QDateTime(QDate(1990, 5, 17), QTime(8, 30));
    CaseStore(cases, u"local"_s).saveModel(saved, std::nullopt, std::nullopt, u"editor:quit"_s);

    // The library's first load runs on a worker; the changes wait behind it.
    LocalBookLibrary& library = LocalBookLibrary::shared();
    library.load();
    for (const QString& category : kNewCategories) library.saveCategory(category);

    // With `rewrites` at 3 the titles run 第1版, 第2版, 第3版. None equals kLastTitle, so a stale
    // rewrite left as the final state shows in the check.
    for (int i = 1; i <= rewrites; ++i) {
        kept.title = u"第%1版"_s.arg(i);
        repository->save(kept);
    }
    // Placed between rewrites of the other conversation, so the deletion has queued work both
    // before and after it.
    repository->remove(gone.id);
    kept.title = kLastTitle;
    repository->save(kept);
}

QStringList writesMissingAfterChildQuits(const QString& rootVariable, const QProcessEnvironment& variables,
                                         int exitCode) {
    // Declared before the databases opened below, so it is destroyed after them and the folder
    // outlives their handles.
    QTemporaryDir root;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variables);
    // Inserted last, so it wins over a value inherited or given in `variables`.
    environment.insert(rootVariable, root.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), testProgramArguments());
    // A child that could not start also ends up here, because waitForFinished returns false for it
    // too.
    if (!child.waitForFinished(120'000)) return {u"the child did not end"_s};
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != exitCode)
        return {u"the child ended with %1 (status %2)"_s.arg(child.exitCode()).arg(int(child.exitStatus()))};

    // From here on problems are collected instead of returned at once, so one run names every
    // write that was lost.
    QStringList missing;
    // Every database was closed at the end of the road, so the last close
    // folded its log into the file and removed it: the next start has none
    // to read again. Looked at before anything here opens a database.
    for (QDirIterator logs(root.path(), {u"*-wal"_s}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         logs.hasNext();)
        missing << u"log left beside a database: %1"_s.arg(QDir(root.path()).relativeFilePath(logs.next()));
    const std::shared_ptr<ObjectDatabase> cases =
        ObjectDatabase::open(caseCollectionSchemas(), root.path() + u"/documents"_s, u"default"_s);
    const QList<Bazi> saved = bazis(*cases).query().findAll();
    // The size test comes first because front() on an empty list is undefined.
    if (saved.size() != 1 || saved.front().name != kSavedCaseName) missing << u"the case saved before the quit"_s;

    const QString support = root.path() + u"/support"_s;
    const std::shared_ptr<ObjectDatabase> db =
        ObjectDatabase::open({&aiConversationSchema()}, support, u"ai_assistant"_s);
    const QList<AiConversation> stored = db->collection(aiConversationSchema()).query().findAll();
    QStringList titles;
    for (const AiConversation& c : stored) titles << c.title;
    // The whole list is compared, so a surviving kGoneTitle, an older title or a second copy each
    // fail, and the message shows which titles were found.
    if (titles != QStringList{kLastTitle}) missing << u"conversations: %1"_s.arg(titles.join(u", "_s));
    const QStringList images = QDir(support + u"/ai_images"_s).entryList(QDir::Files);
    // Only the deleted conversation carried an image, so a file here means its deletion did not
    // finish.
    if (!images.isEmpty()) missing << u"images left: %1"_s.arg(images.size());

    const std::optional<library_folder::Contents> library =
        library_folder::readIndex(library_folder::pathIn(support, library_folder::kFolderName));
    // An index that cannot be read counts as an empty list, so both categories are then reported
    // missing.
    const QStringList categories = library ? library->categories : QStringList();
    for (const QString& category : kNewCategories)
        if (!categories.contains(category)) missing << u"category %1 not in the library"_s.arg(category);
    return missing;
}

}  // namespace qiwu::test
