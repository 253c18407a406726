// Shared pieces of the page tests: a dialog service that answers with
// prepared paths, a window with a navigator and a snack bar host for a page
// to live in, typing and clicking, and reading focus rings and Tab stops.
#pragma once


#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "components/file_dialog_service.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "support/screenshots.h"

namespace qiwu::test {

class FakeDialogs : public ui::FileDialogService {
public:
    struct Call {
        QString kind;  // "save", "open" or "openFiles"
        QString title;
        QString suggestedName;  // or the extensions of "openFiles"
    };

    QString saveFileName(QWidget*, const QString& title, const QString& suggestedName) override {
        calls.append({QStringLiteral("save"), title, suggestedName});
        return savePath;
    }
    QString openFileName(QWidget*, const QString& title) override {
        calls.append({QStringLiteral("open"), title, QString()});
        return openPath;
    }

    QList<ChosenFile> openFiles(QWidget*, const QString& title, const QStringList& extensions) override {
        calls.append({QStringLiteral("openFiles"), title, extensions.join(u',')});
        if (openFilesFails) throw std::runtime_error("the dialog could not open");
        return chosenFiles;
    }

    QString savePath;  // empty: the user cancels
    QString openPath;
    QList<ChosenFile> chosenFiles;  // none: the user cancels
    bool openFilesFails = false;
    QList<Call> calls;
};

// A window holding a navigator whose home route is `page`, with the
// program's desktop back keys.
class PageWindow {
public:
    explicit PageWindow(QWidget* page, QSize size = {840, 900}) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new ui::Navigator;
        layout->addWidget(navigator);
        new ui::BackKeys(&window, navigator);
        snackBars = new ui::SnackBarHost(&window);
        navigator->push(page, QStringLiteral("/"));
        window.resize(size);
        window.show();
    }

    ui::Route* top() const { return navigator->topRoute(); }
    QString snack() const { return snackBars->currentText(); }

    QWidget window;
    ui::Navigator* navigator;
    ui::SnackBarHost* snackBars;
};

// Saves the window as it looks in the light and in the dark theme, as
// "<name>_light.png" and "<name>_dark.png" where screenshotPath puts them,
// and leaves the light theme applied.
inline void grabInBothThemes(QWidget& window, const QTemporaryDir& dir, const QString& name) {
    for (bool dark : {false, true}) {
        ui::Theme::apply(dark ? ui::Theme::dark() : ui::Theme::light());
        QCoreApplication::processEvents();
        window.grab().save(screenshotPath(dir, name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
    }
    ui::Theme::apply(ui::Theme::light());
}

// A left click in the middle of `w`.
inline void click(QWidget* w) {
    QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center());
    QTest::mouseRelease(w, Qt::LeftButton, {}, w->rect().center());
}

// Types text key by key as an input method hands it over, Chinese included
// (QTest::keyClicks takes only Latin-1 characters).
inline void typeText(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &release);
    }
}

// The button inside `w` that reads `text`, or none.
inline QPushButton* buttonNamed(QWidget* w, const QString& text) {
    for (QPushButton* button : w->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// The ways a user goes back from a page: Escape and Alt+Left typed where
// the user is (`at`), the mouse's back button pressed over `at`, and the app
// bar's ← (`backButton`).
enum class BackRoad { escape, altLeft, mouseBack, backButton };

inline void goBack(BackRoad road, QWidget* at, QWidget* backButton) {
    switch (road) {
    case BackRoad::escape:
        QTest::keyClick(at, Qt::Key_Escape);
        break;
    case BackRoad::altLeft:
        QTest::keyClick(at, Qt::Key_Left, Qt::AltModifier);
        break;
    case BackRoad::mouseBack:
        QTest::mousePress(at, Qt::BackButton, {}, at->rect().center());
        QTest::mouseRelease(at, Qt::BackButton, {}, at->rect().center());
        break;
    case BackRoad::backButton:
        click(backButton);
        break;
    }
}

// WCAG 2's contrast ratio of two opaque colours, from their relative
// luminance in sRGB.
inline double relativeLuminance(const QColor& c) {
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A focus ring as its window shows it, at the middle of one outer edge
// (left or right) of `w`: the pixel 2 px outside the edge, the ring's pixel
// next to the edge, and the pixel 3 px inside.
struct RingPixels {
    QColor outside, ring, inside;
};
inline RingPixels ringPixels(QWidget* w, Qt::Edge edge) {
    QWidget* top = w->window();
    const QImage shot = top->grab().toImage();
    const QPoint origin = w->mapTo(top, QPoint(0, 0));
    const int y = origin.y() + w->height() / 2;
    const bool left = edge == Qt::LeftEdge;
    const int x = left ? origin.x() : origin.x() + w->width() - 1;
    const int outward = left ? -1 : 1;
    return {shot.pixelColor(x + 2 * outward, y), shot.pixelColor(x - outward, y), shot.pixelColor(x - 3 * outward, y)};
}

// The widgets Tab stops at from `from` on, pressing Tab at each, up to and
// including the first push button (at most 20 stops).
inline QList<QWidget*> tabStopsToAButton(QWidget* from) {
    QList<QWidget*> stops;
    from->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 20 && !qobject_cast<QPushButton*>(QApplication::focusWidget()); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops.append(QApplication::focusWidget());
    }
    return stops;
}

// How much `stop`, which has the keyboard focus, shows it: the pixels of its
// window around it (and around a field that shows the focus of the edit it
// hands its focus to) that read at 3:1 or more against the same pixels with
// the focus taken away. The focus is given back as Tab gives it.
inline int focusIndicatorPixels(QWidget* stop) {
    QWidget* top = stop->window();
    QRect area(stop->mapTo(top, QPoint(0, 0)), stop->size());
    area.adjust(-8, -8, 8, 8);
    for (QWidget* field = stop->parentWidget(); field && field != top; field = field->parentWidget()) {
        QWidget* proxy = field->focusProxy();
        while (proxy && proxy != stop) proxy = proxy->focusProxy();
        if (proxy == stop) area |= QRect(field->mapTo(top, QPoint(0, 0)), field->size());
    }
    area &= top->rect();
    QCoreApplication::processEvents();
    const QImage focused = top->grab(area).toImage();
    stop->clearFocus();
    QCoreApplication::processEvents();
    const QImage plain = top->grab(area).toImage();
    stop->setFocus(Qt::TabFocusReason);
    int strong = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            const QRgb a = focused.pixel(x, y);
            const QRgb b = plain.pixel(x, y);
            if (a != b && contrastRatio(QColor(a), QColor(b)) >= 3) ++strong;
        }
    }
    return strong;
}

// Whether all of `w` lies inside every scroll area around it, so the user
// can see it.
inline bool inSight(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        const QRect inP(w->mapTo(p, QPoint(0, 0)), w->size());
        if (!p->rect().contains(inP)) return false;
    }
    return w->isVisible();
}

}  // namespace qiwu::test
