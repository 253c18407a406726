// The child of the reader bench's whole-process row: a program linked as the
// shipped `qiwu` is (the static screens and core, nothing else), which opens
// the first book of the library at <folder>/app at page 150 in an 800 by 1000
// window with the helper <helper>, prints "drawn" once that page is drawn
// sharp on screen and ends. The bench times its whole life, from exec to its
// exit, as it times its peers, which draw the page and end: what a user waits
// for when a book opens in a freshly started program, short of the
// connection to a display, plus the program's own end. It runs on the
// offscreen platform, as its peers in the bench draw without one. It waits as
// the program does, in its event loop: a loop that polled would take a core
// from the helper that draws the page.
//
//   reader_open_child <folder> <helper>
#include "components/pdf_page_view.h"
#include "components/theme.h"
#include "pages/pdf_reader_page.h"
#include "service/local_book_library.h"
#include "service/pdf_engine.h"
#include "utils/app_paths.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QTimer>
#include <cstdio>
#include <memory>

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kStartPage = 150;
const QSize kWindow(800, 1000);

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
    // A page that is never drawn is a failure, not a hang.
    QTimer::singleShot(60'000, &app, [] { QApplication::exit(4); });

    LocalBookLibrary library;
    std::unique_ptr<PdfReaderPage> reader;
    QFutureWatcher<void> loaded;
    QObject::connect(&loaded, &QFutureWatcher<void>::finished, &app, [&] {
        if (loaded.future().isCanceled() || library.books().isEmpty()) return QApplication::exit(3);
        PdfReaderPage::Options options;
        options.initialPage = kStartPage;
        reader = std::make_unique<PdfReaderPage>(library.books().first(), library, options);
        PdfPageView* view = reader->pageView();
        QObject::connect(view, &PdfPageView::pageRendered, &app, [&reader, view] {
            if (!reader->isReady() || !view->hasSharpImage(kStartPage - 1)) return;
            view->viewport()->repaint();
            std::fputs("drawn\n", stdout);
            std::fflush(stdout);
            QApplication::exit(0);
        });
        reader->resize(kWindow);
        reader->show();
    });
    loaded.setFuture(library.load());
    const int code = app.exec();
    reader.reset();
    return code;
}
