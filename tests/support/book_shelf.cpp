#include "support/book_shelf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

#include "support/future_wait.h"

namespace qiwu::test {

namespace {

// Serves page texts from a function, one page per turn of the event loop.
class ScriptedPageStream : public PdfPageTextStream, public std::enable_shared_from_this<ScriptedPageStream> {
public:
    ScriptedPageStream(BookShelf::PageText text, int first, int last, std::shared_ptr<QList<int>> served)
        : m_text(std::move(text)), m_next(first), m_last(last), m_served(std::move(served)) {}

    void listen(Listener listener) override {
        m_listener = std::move(listener);
        schedule();
    }
    void pause() override { m_paused = true; }
    void resume() override {
        m_paused = false;
        schedule();
    }
    void cancel() override { m_cancelled = true; }

private:
    // Keeps at most one step queued. A pause and resume before that step runs must not queue a
    // second one, or two chains of steps would serve pages side by side.
    void schedule() {
        if (m_scheduled || m_finished) return;
        m_scheduled = true;
        // The queued call holds no ownership, so a stream dropped before its turn is simply not
        // stepped.
        std::weak_ptr<ScriptedPageStream> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (auto self = weak.lock()) self->step();
            },
            Qt::QueuedConnection);
    }

    void step() {
        // Cleared before the checks: a step that runs while paused ends the chain, and only a
        // clear flag lets resume start it again.
        m_scheduled = false;
        if (m_cancelled || m_paused || m_finished) return;
        // The end takes a turn of its own: pages 3 to 4 need three steps, two for pages and one
        // for onDone. With first above last, onDone comes alone.
        if (m_next > m_last) {
            m_finished = true;
            if (m_listener.onDone) m_listener.onDone();
            return;
        }
        // Advanced and recorded before onPage, because the listener may pause or cancel from
        // inside it; the step queued afterwards then returns at the check above.
        const int page = m_next++;
        m_served->append(page);
        m_listener.onPage(PdfPageText{page, m_text ? m_text(page) : QString()});
        schedule();
    }

    BookShelf::PageText m_text;
    int m_next;
    int m_last;
    std::shared_ptr<QList<int>> m_served;
    Listener m_listener;
    bool m_paused = false;
    bool m_cancelled = false;
    bool m_scheduled = false;
    bool m_finished = false;
};

}  // namespace

BookShelf::BookShelf(const QString& folder)
    : m_folder(folder),
      m_texts(std::make_shared<QHash<QString, PageText>>()),
      m_served(std::make_shared<QList<int>>()),
      m_timers(std::make_shared<ManualTimerSource>()) {
    QDir().mkpath(folder);
    LocalBookLibrary::Collaborators collaborators = LocalBookLibrary::defaultCollaborators();
    collaborators.folderLocator = [folder] { return folder + QStringLiteral("/pdf_library"); };
    // Read at the time of the call, so import sets m_pageCount before it starts importPdf.
    collaborators.pageCounter = [this](const QString&) { return m_pageCount; };
    collaborators.firstPageRenderer = [](const QString&) { return QByteArray(); };
    m_library = std::make_unique<LocalBookLibrary>(collaborators);
    auto texts = m_texts;
    auto served = m_served;
    m_tools = std::make_shared<BookTools>(
        *m_library,
        [texts, served](const QString& path, int first, int last) -> std::shared_ptr<PdfPageTextStream> {
            // A path with no stored function, such as one from addFile, yields an empty function,
            // and its pages read as empty strings.
            return std::make_shared<ScriptedPageStream>(texts->value(path), first, last, served);
        },
        m_timers);
}

BookShelf::~BookShelf() {
    // The tools were built on a reference to the library, so the shelf lets go of them first.
    m_tools.reset();
    m_library.reset();
}

LibraryBook BookShelf::add(const QString& title, int pageCount, PageText text, const QString& category) {
    // Distinct bytes per book: the library refuses a second copy of a file.
    const QString source = m_folder + QStringLiteral("/source-%1.pdf").arg(m_added + 1);
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write a stand-in book");
    file.write("%PDF-1.4\n% stand-in " + QByteArray::number(m_added + 1) + "\n");
    file.close();
    const LibraryBook book = import(title, source, pageCount, category);
    m_texts->insert(m_library->filePath(book), std::move(text));
    return book;
}

LibraryBook BookShelf::addFile(const QString& title, const QString& path, int pageCount) {
    return import(title, path, pageCount, QStringLiteral("其它"));
}

LibraryBook BookShelf::import(const QString& title, const QString& path, int pageCount, const QString& category) {
    if (!m_library->isLoaded()) {
        QFuture<void> loading = m_library->load();
        if (!waitFor(loading)) qFatal("the test library did not load");
        loading.waitForFinished();
    }
    // Counts addFile imports too, so source file numbers may skip but do not repeat.
    ++m_added;
    m_pageCount = pageCount;
    QFuture<LibraryBook> imported = m_library->importPdf(title + QStringLiteral(".pdf"), path, category);
    if (!waitFor(imported)) qFatal("the import did not finish");
    return imported.result();
}

}  // namespace qiwu::test
