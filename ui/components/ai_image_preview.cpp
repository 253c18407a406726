/*
 * Shows one image over a dark backdrop, with zoom, pan and a vertical drag that closes the page.
 * Mouse and touch handlers feed ImageDismissGesture, which holds the drag offset and decides
 * between closing and going back; it reports through onClose and onReturnHome, which the page
 * answers with animations. The page paints the backdrop, and its Layer child paints the image
 * where imageRect() puts it from fit, zoom, pan, drag and flight. m_opacity runs from 0 to 1 on
 * entering and back on leaving, and also measures the flight's progress.
 */
#include "components/ai_image_preview.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "components/case_pager.h"
#include "components/icon_button.h"
#include "components/navigator.h"
#include "components/theme.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// How far back velocity is measured at a release.
constexpr qint64 kPreviewVelocityWindowMs = 100;

}  // namespace

// The drag distance that closes: 18 percent of the height, held between 100 and 180. A height of
// 800 gives 144, 400 gives 100 and 1200 gives 180.
double ImageDismissGesture::threshold(double screenHeight) { return std::clamp(0.18 * screenHeight, 100.0, 180.0); }

// Fades with the drag in either direction: 200 of 800 gives 0.75. The 0.8 cap keeps the result at
// 0.2 or more, and a height of zero returns early to avoid dividing by it.
double ImageDismissGesture::backdropOpacity(double offset, double screenHeight) {
    if (screenHeight <= 0) return 1;
    return 1 - std::clamp(std::abs(offset) / screenHeight, 0.0, 0.8);
}

// multiTouch is cleared only when the first pointer of a new sequence lands. After a pinch, the
// finger that stays down therefore cannot start a dismiss drag.
void ImageDismissGesture::pointerDown(int id) {
    if (m_pointers.isEmpty()) multiTouch = false;
    m_pointers.insert(id);
    if (m_pointers.size() > 1) {
        multiTouch = true;
        dragging = false;
        returnHome();
    }
}

void ImageDismissGesture::pointerUp(int id) { m_pointers.remove(id); }

void ImageDismissGesture::pointerCancel(int id) {
    m_pointers.remove(id);
    dragging = false;
    returnHome();
}

// The origin is moved back by the present offset, so an image caught on its way home does not
// jump. Pressing at y 300 with offset 40 sets the origin to 260, and moving to 310 gives offset
// 50.
void ImageDismissGesture::start(QPointF focal, int pointerCount, double zoom) {
    m_dragOrigin = focal - QPointF(0, dragOffset);
    dragging = !closing && !multiTouch && pointerCount == 1 && zoom <= 1.01;
    if (!dragging) returnHome();
}

// Until the image has moved, the direction is still open: a move of (6, 3) is ignored, and (12, 3)
// ends the drag. Once the offset is not zero, sideways movement no longer matters. A second
// pointer, a scale change or a zoomed image ends the drag and sends the image home.
void ImageDismissGesture::update(QPointF focal, double scale, int pointerCount, double zoom) {
    if (!dragging) return;
    if (pointerCount == 1 && std::abs(scale - 1) <= 0.01 && zoom <= 1.01) {
        const QPointF delta = focal - m_dragOrigin;
        if (dragOffset == 0 && std::abs(delta.x()) > std::abs(delta.y())) {
            // Sideways first: not a dismiss drag (yet, or at all past 10).
            if (std::abs(delta.x()) > 10) dragging = false;
            return;
        }
        dragOffset = delta.y();
        return;
    }
    dragging = false;
    returnHome();
}

// Closes on distance or on a fling, with velocity in pixels per second. An offset of 50 with 1200
// downwards closes although it is below the threshold; with 1200 upwards the product is negative
// and the image goes home.
void ImageDismissGesture::end(QPointF velocity, double screenHeight) {
    const double distance = std::abs(dragOffset);
    const bool fling = distance > 36 && std::abs(velocity.y()) > 900 && std::abs(velocity.y()) > std::abs(velocity.x()) &&
                       velocity.y() * dragOffset > 0;
    if (dragging && (distance >= threshold(screenHeight) || fling)) {
        // Set before the callback, because returnHome() and start() test it and must not move the
        // image once closing has begun.
        closing = true;
        dragging = false;
        if (onClose) onClose();
        return;
    }
    dragging = false;
    returnHome();
}

void ImageDismissGesture::returnHome() {
    if (dragOffset == 0 || closing) return;
    if (onReturnHome) onReturnHome();
}

// The image, drawn where the drag and the zoom put it. It lets every pointer
// through to the page, which runs the gestures.
class AiImagePreviewPage::Layer : public QWidget {
public:
    explicit Layer(AiImagePreviewPage* page) : QWidget(page), m_page(page) {
        setObjectName(u"ai-image-drag"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(u"用户图片"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(m_page->m_opacity);
        if (m_page->m_image.isNull()) {
            if (!m_page->m_unreadable) return;
            p.setPen(Qt::white);
            p.setFont(Theme::current().font(TextRole::bodyLarge));
            p.drawText(rect(), Qt::AlignCenter, u"图片无法读取"_s);
            return;
        }
        // A flying image stays opaque; only the backdrop fades around it.
        if (m_page->m_heroOrigin) p.setOpacity(1);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // imageRect() is in page coordinates and already holds the drag, while the painter works
        // in the layer's. Subtracting pos() keeps a drag of 60 from counting twice.
        p.drawImage(m_page->imageRect().translated(-QPointF(pos())), m_page->m_image);
    }

private:
    AiImagePreviewPage* m_page;
};

// Both animations read m_options.timers in the initializer list, so m_options must stay declared
// before them.
AiImagePreviewPage::AiImagePreviewPage(const QString& file, Options options, QWidget* parent)
    : QWidget(parent),
      m_options(std::move(options)),
      m_fade(m_options.timers ? m_options.timers : TimerSource::system()),
      m_rebound(m_options.timers ? m_options.timers : TimerSource::system()) {
    // Filled in once, so later calls need no check for an empty function.
    if (!m_options.reduceMotion) m_options.reduceMotion = &platformReducesMotion;
    setObjectName(u"ai-image-preview"_s);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::StrongFocus);
    m_layer = new Layer(this);
    m_close = new IconButton(MaterialIcon::close, u"关闭"_s, this);
    m_close->setObjectName(u"ai-image-preview-close"_s);
    m_close->setIconColor(Qt::white);
    connect(m_close, &IconButton::clicked, this, &AiImagePreviewPage::dismiss);

    m_gesture.onReturnHome = [this] { returnHome(); };
    m_gesture.onClose = [this] { dismiss(); };

    // Decoded off the UI thread; a file that is missing or not an image
    // shows the notice.
    const QFuture<QImage> decoded = future_util::runOnWorker([file] {
        QImageReader reader(file);
        // Applies the orientation stored in the file, so the fitting below works with the upright
        // size.
        reader.setAutoTransform(true);
        return reader.read();
    });
    future_util::whenFinished(this, decoded, [this](QFuture<QImage> done) {
        QImage image;
        try {
            image = future_util::awaitResult(done);
        } catch (...) {
            // Shown as the notice below; the log keeps why.
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        }
        m_image = std::move(image);
        // Separates a failed decode from one still running: the image is null in both cases, but
        // the notice is drawn only after a failure.
        m_unreadable = m_image.isNull();
        m_layer->update();
    });
}

AiImagePreviewPage::~AiImagePreviewPage() = default;

QWidget* AiImagePreviewPage::imageLayer() const { return m_layer; }

double AiImagePreviewPage::backdropOpacity() const {
    return ImageDismissGesture::backdropOpacity(m_gesture.dragOffset, height());
}

// Runs once, however many times it is asked. The pop happens after the fade, so it holds a
// QPointer in case the page is gone by then; with reduced motion it happens at once.
void AiImagePreviewPage::dismiss() {
    if (m_leaving) return;
    m_leaving = true;
    m_gesture.closing = true;
    QPointer<AiImagePreviewPage> self(this);
    auto pop = [self] {
        if (!self) return;
        Navigator* nav = Navigator::of(self);
        Route* route = Navigator::routeOf(self);
        if (!nav || !route) return;
        // If another route lies on top, pop() would close that one, so this page's own route is
        // removed instead.
        if (route == nav->topRoute())
            nav->pop();
        else
            nav->removeRoute(route);
    };
    if (m_options.reduceMotion()) return pop();
    if (m_heroOrigin) {
        // The flight home starts where the image is now, drag included; the
        // layer goes back to its place so the whole way stays inside it.
        m_leaveFrom = restingRect().translated(0, m_gesture.dragOffset);
        placeLayer();
    }
    // Closing while the page is still entering, say at 0.6, fades from 0.6 and does not jump to 1
    // first.
    const double from = m_opacity;
    m_fade.start(
        kLeaveMs,
        [this, from](double t) {
            // The entering curve run backwards.
            m_opacity = from * easeOutCubic(1 - t);
            update();
            m_layer->update();
        },
        pop);
}

void AiImagePreviewPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page shown again after it was hidden does not replay the entrance, and one that is leaving
    // does not fade back in.
    if (m_opacity > 0 || m_leaving) return;
    if (m_options.reduceMotion()) {
        m_opacity = 1;
        return;
    }
    m_fade.start(kEnterMs, [this](double t) {
        m_opacity = easeOutCubic(t);
        update();
        m_layer->update();
    });
}

void AiImagePreviewPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(backdropOpacity() * m_opacity)));
}

void AiImagePreviewPage::resizeEvent(QResizeEvent*) {
    m_close->move(metrics::kSpaceSm, metrics::kSpaceSm);
    clampPan();
    placeLayer();
}

// Scales the fitted rectangle about the page centre, then adds the pan. On a page 400 wide with
// the image filling the width, zoom 2 and no pan put the left edge at 200 + (0 - 200) * 2 = -200.
QRectF AiImagePreviewPage::restingRect() const {
    const QRectF fitted = fittedRect();
    const QPointF centre = QRectF(rect()).center();
    return {centre + (fitted.topLeft() - centre) * m_zoom + m_pan, fitted.size() * m_zoom};
}

QRectF AiImagePreviewPage::imageRect() const {
    if (m_image.isNull()) return {};
    const bool flyingHome = m_heroOrigin && m_leaving;
    // On the way home the start is the rectangle frozen by dismiss(), so later changes to zoom or
    // offset do not shift the flight.
    const QRectF at = flyingHome ? m_leaveFrom : restingRect().translated(0, m_gesture.dragOffset);
    if (!m_heroOrigin || m_opacity >= 1) return at;
    // In flight the box runs between the thumbnail's and the image's place,
    // the image fitted inside it.
    const QRectF from(QPointF(mapFromGlobal(m_heroOrigin->topLeft())), QSizeF(m_heroOrigin->size()));
    const double t = std::clamp(m_opacity, 0.0, 1.0);
    const QRectF box(from.topLeft() + (at.topLeft() - from.topLeft()) * t,
                     from.size() + (at.size() - from.size()) * t);
    QSizeF size = m_image.size();
    size.scale(box.size(), Qt::KeepAspectRatio);
    return {box.center() - QPointF(size.width() / 2, size.height() / 2), size};
}

// The largest centred rectangle with the image's proportions; small images are enlarged. A 1000 by
// 500 image on a 400 by 800 page becomes 400 by 200 at (0, 300).
QRectF AiImagePreviewPage::fittedRect() const {
    if (m_image.isNull()) return {};
    QSizeF size = m_image.size();
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

// The layer moves by whole pixels, and the fraction left over shows up in its paintEvent(). The
// page is repainted too, since the backdrop's opacity follows the drag.
void AiImagePreviewPage::placeLayer() {
    const double offset = m_heroOrigin && m_leaving ? 0.0 : m_gesture.dragOffset;
    m_layer->setGeometry(rect().translated(0, int(std::lround(offset))));
    m_layer->update();
    update();
}

void AiImagePreviewPage::returnHome() {
    // Stopped first, so that two runs never write dragOffset in turn.
    m_rebound.stop();
    if (m_options.reduceMotion()) {
        m_gesture.dragOffset = 0;
        placeLayer();
        return;
    }
    const double from = m_gesture.dragOffset;
    m_rebound.start(kReboundMs, [this, from](double t) {
        m_gesture.dragOffset = from * (1 - easeOutCubic(t));
        placeLayer();
    });
}

void AiImagePreviewPage::setZoom(double zoom, QPointF focal) {
    const double next = std::clamp(zoom, 1.0, kMaxZoom);
    const QPointF centre = QRectF(rect()).center();
    // The point under the focus stays where it is.
    m_pan = focal - centre - (focal - centre - m_pan) * (next / m_zoom);
    m_zoom = next;
    clampPan();
    m_layer->update();
}

// Allows half of what sticks out on each axis: 400 wide at zoom 2 on a page 400 wide may move 200
// either way. An axis that fits the page stays centred.
void AiImagePreviewPage::clampPan() {
    const QRectF fitted = fittedRect();
    const double spareX = std::max(0.0, (fitted.width() * m_zoom - width()) / 2);
    const double spareY = std::max(0.0, (fitted.height() * m_zoom - height()) / 2);
    m_pan = QPointF(std::clamp(m_pan.x(), -spareX, spareX), std::clamp(m_pan.y(), -spareY, spareY));
}

// Measures from the oldest sample inside the window to the last one: 30 pixels in 50 ms give 600
// per second. Fewer than two samples, or none older than the last within the window, give zero.
QPointF AiImagePreviewPage::velocity() const {
    if (m_recentMoves.size() < 2) return {};
    const auto& [lastTime, lastPos] = m_recentMoves.last();
    for (const auto& [time, pos] : m_recentMoves) {
        if (lastTime - time <= kPreviewVelocityWindowMs && lastTime > time)
            return (lastPos - pos) * (1000.0 / double(lastTime - time));
    }
    return {};
}

void AiImagePreviewPage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    m_rebound.stop();
    m_lastPointer = event->position();
    m_recentMoves = {{qint64(event->timestamp()), event->position()}};
    // Must come before start(), which reads the multiTouch flag that this call may clear.
    m_gesture.pointerDown(0);
    m_gesture.start(event->position(), 1, m_zoom);
}

void AiImagePreviewPage::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPointF pos = event->position();
    m_recentMoves.append({qint64(event->timestamp()), pos});
    while (m_recentMoves.size() > 2 &&
           m_recentMoves.last().first - m_recentMoves.first().first > kPreviewVelocityWindowMs)
        m_recentMoves.removeFirst();
    if (m_gesture.dragging) {
        m_gesture.update(pos, 1.0, 1, m_zoom);
        placeLayer();
    } else if (m_zoom > 1.01) {
        m_pan += pos - m_lastPointer;  // a zoomed image pans under the pointer
        clampPan();
        m_layer->update();
    }
    m_lastPointer = pos;
}

void AiImagePreviewPage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The release counts as a sample, so holding the pointer still for longer than the window
    // before letting go gives zero velocity and no fling.
    m_recentMoves.append({qint64(event->timestamp()), event->position()});
    m_gesture.end(velocity(), height());
    m_gesture.pointerUp(0);
}

void AiImagePreviewPage::wheelEvent(QWheelEvent* event) {
    event->accept();
    // One wheel notch is 120 units and zooms by 1.2; two notches give 1.44, and a notch the other
    // way divides by 1.2.
    setZoom(m_zoom * std::pow(1.2, event->angleDelta().y() / 120.0), event->position());
}

bool AiImagePreviewPage::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        // Collects the fingers still on the screen; released ones are left out, so the count below
        // picks between drag or pan and pinch.
        QList<QPointF> down;
        for (const QEventPoint& point : touch->points()) {
            if (point.state() == QEventPoint::Pressed) m_gesture.pointerDown(point.id());
            if (point.state() == QEventPoint::Released)
                m_gesture.pointerUp(point.id());
            else
                down.append(point.position());
        }
        if (event->type() == QEvent::TouchBegin) m_rebound.stop();
        if (down.size() == 1) {
            const QPointF pos = down.first();
            m_recentMoves.append({qint64(touch->timestamp()), pos});
            if (touch->touchPointStates() & QEventPoint::Pressed) {
                m_gesture.start(pos, 1, m_zoom);
            } else if (m_gesture.dragging) {
                m_gesture.update(pos, 1.0, 1, m_zoom);
                placeLayer();
            } else if (m_zoom > 1.01) {
                m_pan += pos - m_lastPointer;
                clampPan();
                m_layer->update();
            }
            m_lastPointer = pos;
        } else if (down.size() >= 2) {
            const QPointF focal = (down[0] + down[1]) / 2;
            const double distance = QLineF(down[0], down[1]).length();
            // The pinch is measured from its start, not from the last event: 100 growing to 150
            // turns zoom 2 into 3. A newly placed finger sets a new start, and the minimum of 1
            // keeps the division below from using zero.
            if (touch->touchPointStates() & QEventPoint::Pressed || m_pinchStartDistance <= 0) {
                m_pinchStartDistance = std::max(1.0, distance);
                m_pinchStartZoom = m_zoom;
                m_gesture.start(focal, int(down.size()), m_zoom);
            } else {
                const double scale = distance / m_pinchStartDistance;
                m_gesture.update(focal, scale, int(down.size()), m_zoom);
                setZoom(m_pinchStartZoom * scale, focal);
            }
        }
        if (event->type() == QEvent::TouchEnd) {
            m_gesture.end(velocity(), height());
            // Old samples would distort the next touch's velocity, and a start distance of zero
            // makes the next pinch take a new reference.
            m_recentMoves.clear();
            m_pinchStartDistance = 0;
        }
        // Qt sends the rest of a touch sequence only to a widget that accepted its beginning.
        event->accept();
        return true;
    }
    case QEvent::TouchCancel: {
        auto* touch = static_cast<QTouchEvent*>(event);
        // A cancelled touch goes home without reaching end(), so it never closes the page, however
        // far it was dragged.
        for (const QEventPoint& point : touch->points()) m_gesture.pointerCancel(point.id());
        m_pinchStartDistance = 0;
        m_recentMoves.clear();
        return true;
    }
    default: return QWidget::event(event);
    }
}

}  // namespace qiwu::ui
