// Entry point of 栖梧: makes the application object and hands over to the
// start-up sequence, which shows the root window.
#include "app_startup.h"
#include "qiwu_application.h"
#include "service/pdf_helper.h"

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
    // The PDF engine's helper is this program started again with a flag.
    if (const std::optional<int> helper = qiwu::pdf_helper::runIfAsked(argc, argv)) return *helper;
    qiwu::ui::QiwuApplication app(argc, argv);
    QApplication::setApplicationName(u"qiwu"_s);
    QApplication::setApplicationDisplayName(u"栖梧"_s);
    QApplication::setApplicationVersion(QStringLiteral(QIWU_VERSION));

    const std::unique_ptr<qiwu::ui::MyApp> root = qiwu::ui::startApplication(app);
    return app.exec();
}
