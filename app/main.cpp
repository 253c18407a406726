// Entry point of 栖梧: brings the application up and shows the root window.
#include <QApplication>
#include <QWidget>

#include "components/app_font.h"

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"qiwu"_s);
    QApplication::setApplicationDisplayName(u"栖梧"_s);
    qiwu::ui::applyChineseFont();

    QWidget window;
    window.setWindowTitle(u"栖梧"_s);
    window.resize(1100, 760);
    window.show();
    return app.exec();
}
