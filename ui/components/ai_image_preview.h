// The full-window view of a chat image, route "/ai-image-preview": a black
// backdrop over the chat, the image fitted in the middle, zoom (1 to 5 times,
// wheel or pinch) and pan, a close button, and a vertical drag that
// dismisses the view: released far enough or flung, the page closes;
// otherwise the image slides back. The backdrop fades as the image is
// dragged away, to at most 80 % transparency. Opened from a thumbnail, the
// image flies out of the thumbnail's box to its place and back into the box
// when the page leaves, from wherever the user let it go.
//
// Thread: UI thread. The page is pushed on a navigator, which owns it.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "components/frame_animation.h"
#include "utils/timer_source.h"

namespace qiwu::ui {

class IconButton;

// The dismiss drag as a state machine over pointers and the viewer's scale
// gesture, apart from any widget so its rules can be driven directly.
class ImageDismissGesture {
public:
    // The drag distance that closes the page on a screen of that height:
    // 18 % of it, at least 100 and at most 180.
    static double threshold(double screenHeight);
    // The backdrop's opacity at a drag offset.
    static double backdropOpacity(double offset, double screenHeight);

    // Asked to bring the image back to its place (the page animates it).
    std::function<void()> onReturnHome;
    // Asked to close the page.
    std::function<void()> onClose;

    void pointerDown(int id);
    void pointerUp(int id);
    void pointerCancel(int id);
    // The viewer's scale gesture; `zoom` is the image's current zoom.
    void start(QPointF focal, int pointerCount, double zoom);
    void update(QPointF focal, double scale, int pointerCount, double zoom);
    void end(QPointF velocity, double screenHeight);

    double dragOffset = 0;
    bool dragging = false;
    bool multiTouch = false;
    bool closing = false;

private:
    void returnHome();

    QSet<int> m_pointers;
    QPointF m_dragOrigin;
};

class AiImagePreviewPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Timers of the transitions and of the image's way back.
        std::shared_ptr<TimerSource> timers;
        // Whether the platform asks for no animations.
        std::function<bool()> reduceMotion;
    };

    static constexpr int kEnterMs = 300;
    static constexpr int kLeaveMs = 240;
    static constexpr int kReboundMs = 200;
    static constexpr double kMaxZoom = 5.0;

    // Shows the PNG at `file`; "图片无法读取" when it cannot be decoded.
    AiImagePreviewPage(const QString& file, Options options, QWidget* parent = nullptr);
    ~AiImagePreviewPage() override;

    // The thumbnail's box, in global coordinates: the image flies from it as
    // the page enters and back into it as the page leaves.
    void setHeroOrigin(const QRect& globalBox) { m_heroOrigin = globalBox; }

    bool imageLoaded() const { return !m_image.isNull(); }
    // Where the image is drawn now, in page coordinates (empty before it is
    // decoded).
    QRectF imageRect() const;
    bool showsUnreadable() const { return m_unreadable; }
    double zoom() const { return m_zoom; }
    double dragOffset() const { return m_gesture.dragOffset; }
    double backdropOpacity() const;
    const ImageDismissGesture& gesture() const { return m_gesture; }
    QWidget* imageLayer() const;
    IconButton* closeButton() const { return m_close; }

    // Leaves the page: fades out (at once without animations) and pops.
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Layer;
    void returnHome();
    void setZoom(double zoom, QPointF focal);
    void clampPan();
    QRectF fittedRect() const;
    // The image at its place with zoom and pan, before any drag.
    QRectF restingRect() const;
    void placeLayer();
    QPointF velocity() const;

    Options m_options;
    QImage m_image;
    bool m_unreadable = false;
    ImageDismissGesture m_gesture;
    double m_zoom = 1.0;
    QPointF m_pan;  // of the zoomed image, in page pixels
    QPointF m_lastPointer;
    QList<std::pair<qint64, QPointF>> m_recentMoves;  // event time (ms), position
    double m_pinchStartDistance = 0;
    double m_pinchStartZoom = 1;
    double m_opacity = 0;  // of the whole page, for the fade in and out
    FrameAnimation m_fade;
    FrameAnimation m_rebound;
    Layer* m_layer;
    IconButton* m_close;
    bool m_leaving = false;
    std::optional<QRect> m_heroOrigin;
    QRectF m_leaveFrom;  // where the image was when the page began to leave
};

}  // namespace qiwu::ui
