// The child of the reader bench's whole-process row: a program linked as the
// shipped `qiwu` is (the static screens and core, nothing else), which opens
// the first book of the library at <folder>/app at page 150 in an 800 by 1000
// window with the helper <helper> and prints "drawn" once that page is drawn
// sharp on screen. Its whole life, from exec to that line, is what a user
// waits for when a book opens in a freshly started program.
//
//   reader_open_child <folder> <helper>
#include "components/pdf_page_view.h"
#include "components/theme.h"
#include "pages/pdf_reader_page.h"
#include "service/local_book_library.h"
#include "service/pdf_engine.h"
#include "utils/app_paths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kStartPage = 150;
const QSize kWindow(800, 1000);

// Runs the event loop until `done` holds; false after a minute without.
bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60'000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: reader_open_child <folder> <helper>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    PdfEngine::setDefaultHelperProgram(QString::fromLocal8Bit(argv[2]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int appArgc = 1;
    QApplication app(appArgc, argv);
    Theme::apply(Theme::light());
    AppPaths::setOverrideRoot(folder + u"/app"_s);
    LocalBookLibrary library;
    QFuture<void> loaded = library.load();
    if (!waitUntil([&] { return loaded.isFinished(); }) || loaded.isCanceled() || library.books().isEmpty()) return 3;
    const LibraryBook book = library.books().first();
    PdfReaderPage::Options options;
    options.initialPage = kStartPage;
    PdfReaderPage reader(book, library, options);
    reader.resize(kWindow);
    reader.show();
    if (!waitUntil([&] { return reader.isReady() && reader.pageView()->hasSharpImage(kStartPage - 1); })) return 4;
    reader.pageView()->viewport()->repaint();
    std::fputs("drawn\n", stdout);
    std::fflush(stdout);
    return 0;
}
