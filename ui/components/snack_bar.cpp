/*
 * Queues short messages and shows them in a bar laid over the bottom of a widget. showSnackBar()
 * always goes through the queue; showNext() takes the front message, places the bar and starts its
 * timer, and hideCurrentSnackBar() ends the message and calls showNext() again. Whether the bar is
 * hidden is the state that decides between showing and waiting. Pages find the host through a
 * property that the constructor sets on the covered widget.
 */
#include "components/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QWidget>

#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcSnack, "qiwu.ui.snackbar")

constexpr auto kHostProperty = "qiwu_snackBarHost";
constexpr int kMaxWidth = 560;
constexpr int kMargin = 16;

class SnackBarWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& c = Theme::current().colors();
        // Leaves room for the shadow, whose widest layer reaches 1.5 px past the sides and 3 px
        // below the body.
        const QRectF body = QRectF(rect()).adjusted(2, 1, -2, -3);
        // A soft shadow under the bar (elevation 3).
        for (int i = 3; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(c.shadow, 0.06));
            p.drawRoundedRect(body.adjusted(-i * 0.5, i * 0.5, i * 0.5, i * 1.0), metrics::kRadiusSmall + i,
                              metrics::kRadiusSmall + i);
        }
        p.setBrush(c.inverseSurface);
        p.drawRoundedRect(body, metrics::kRadiusSmall, metrics::kRadiusSmall);
    }
};

}  // namespace

SnackBarHost::SnackBarHost(QWidget* area, Scheduler& scheduler)
    : QObject(area), m_area(area), m_scheduler(scheduler) {
    // Stored as QObject* because of() reads the property back as exactly that type.
    area->setProperty(kHostProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    m_bar = new SnackBarWidget(area);
    m_bar->setObjectName(u"snackBar"_s);
    m_bar->hide();
    auto* layout = new QHBoxLayout(m_bar);
    // The extra pixels make up for the insets in paintEvent(): the text sits 16 px from the
    // painted sides, 13 px from the top and 14 px from the bottom.
    layout->setContentsMargins(kMargin + 2, 14, kMargin + 2, 17);
    m_label = new QLabel(m_bar);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setObjectName(u"snackBarText"_s);
    m_label->setWordWrap(true);
    // The theme's tooltip text is the on-inverse-surface colour the bar needs.
    m_label->setForegroundRole(QPalette::ToolTipText);
    m_label->setFont(Theme::current().font(TextRole::bodyMedium));
    layout->addWidget(m_label);

    // Watch the area only once the bar exists: making the bar is itself a
    // child event of the area.
    area->installEventFilter(this);
}

void SnackBarHost::showSnackBar(const QString& text, std::chrono::milliseconds duration) {
    m_queue.enqueue({text, duration});
    if (!isShowing()) showNext();
}

void SnackBarHost::hideCurrentSnackBar() {
    if (!isShowing()) return;
    // Without the cancel, the old timer would cut the next message short. When the timer itself
    // led here, m_hideCall is already empty.
    if (m_hideCall) m_scheduler.cancel(*std::exchange(m_hideCall, std::nullopt));
    // Copied before the label is cleared, since the signal still has to carry it.
    const QString text = m_label->text();
    m_bar->hide();
    m_label->clear();
    Q_EMIT snackBarHidden(text);
    showNext();
}

void SnackBarHost::removeCurrentSnackBar() { hideCurrentSnackBar(); }

void SnackBarHost::clearSnackBars() {
    // The queue goes first, or hiding the bar would bring up the next waiting message.
    m_queue.clear();
    hideCurrentSnackBar();
}

QString SnackBarHost::currentText() const { return isShowing() ? m_label->text() : QString(); }

// Asks isHidden() and not isVisible(), so a message counts as showing even while the window around
// it is not on screen.
bool SnackBarHost::isShowing() const { return !m_bar->isHidden(); }

void SnackBarHost::showNext() {
    if (m_queue.isEmpty()) return;
    const Pending next = m_queue.dequeue();
    m_label->setText(next.text);
    // Text and show() come before place(), which returns early for a hidden bar and derives the
    // height from the wrapped text.
    m_bar->show();
    place();
    m_bar->raise();
    m_hideCall = m_scheduler.callAfter(next.duration, this, [this] {
        m_hideCall.reset();
        hideCurrentSnackBar();
    });
    Q_EMIT snackBarShown(next.text);
}

// Centres the bar, kMargin above the bottom edge. An area 400 px wide gives a 368 px bar at x =
// 16; one of 1000 px gives 560 px at x = 220.
void SnackBarHost::place() {
    if (!isShowing()) return;
    const int available = std::max(0, m_area->width() - 2 * kMargin);
    const int w = std::min(kMaxWidth, available);
    const int h = m_bar->layout()->hasHeightForWidth() ? m_bar->layout()->totalHeightForWidth(w)
                                                       : m_bar->sizeHint().height();
    m_bar->setGeometry((m_area->width() - w) / 2, m_area->height() - kMargin - h, w, h);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area) {
        if (event->type() == QEvent::Resize) place();
        // Pages pushed later are stacked above; keep the bar on top of them.
        if (event->type() == QEvent::ChildAdded && isShowing()) m_bar->raise();
    }
    return QObject::eventFilter(watched, event);
}

// Walks up from `context` itself, so the nearest host wins. A widget without the property yields a
// null pointer and the walk goes on; a null `context` returns null.
SnackBarHost* SnackBarHost::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<SnackBarHost*>(w->property(kHostProperty).value<QObject*>())) return host;
    }
    return nullptr;
}

namespace snack_bar {

void show(const QWidget* context, const QString& text, std::chrono::milliseconds duration) {
    if (SnackBarHost* host = SnackBarHost::of(context)) {
        host->showSnackBar(text, duration);
    } else {
        qCWarning(lcSnack) << "no snack bar host for" << (context ? context->objectName() : QString());
    }
}

void removeCurrent(const QWidget* context) {
    if (SnackBarHost* host = SnackBarHost::of(context)) host->removeCurrentSnackBar();
}

}  // namespace snack_bar
}  // namespace qiwu::ui
