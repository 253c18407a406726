// The start-up bench's floor: a Qt Widgets window of the program's size that
// paints its background, writes "frame" on its standard output once that
// first frame has reached the window system, and quits. A program of its own,
// linked to Qt Widgets only, so it pays what any Qt window pays and nothing
// of 栖梧.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::white);
        if (m_reported) return;
        m_reported = true;
        // Queued, as 栖梧 reports its own first frame: after the paint has
        // been flushed to the window.
        QTimer::singleShot(0, qApp, [] {
            std::fputs("frame\n", stdout);
            std::fflush(stdout);
            QApplication::exit(0);
        });
    }

private:
    bool m_reported = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BareWindow window;
    window.resize(1100, 760);
    window.show();
    // A window that never paints is a failure, not a hang.
    QTimer::singleShot(20000, &app, [] { QApplication::exit(2); });
    return app.exec();
}
