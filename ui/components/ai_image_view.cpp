/*
 * Decodes one stored image off the UI thread and paints it as a rounded thumbnail that opens a
 * preview. load() resolves the image to a file path, decodes it on a worker and hands the result
 * back to the widget, while paintEvent only reads the state this leaves behind. The path outlives
 * the decode because open() passes it to the preview page. A generation counter ties each decode
 * to the load that started it, so images can be swapped at any time.
 */
#include "components/ai_image_view.h"

#include <QApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "components/material_icon.h"
#include "components/navigator.h"
#include "components/theme.h"
#include "providers/ai_provider.h"
#include "service/ai_image_store.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

AiImageView::AiImageView(ProviderContainer& container, AiImage image, AiImagePreviewPage::Options previewOptions,
                         QWidget* parent)
    : QWidget(parent), m_container(container), m_image(std::move(image)), m_previewOptions(std::move(previewOptions)) {
    setObjectName(u"ai-image-view"_s);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    load();
}

void AiImageView::setImage(const AiImage& image) {
    if (image.id() == m_image.id()) return;
    m_image = image;
    load();
}

void AiImageView::load() {
    // Each load takes a new number. If image A is still decoding as load 1 when setImage starts
    // load 2 for B, A's late result finds 1 != 2 and is dropped.
    const int generation = ++m_generation;
    m_thumbnail = QImage();
    // Cleared before the lookup, so that when the store throws no path of the previous image
    // remains and open() does nothing.
    m_file.reset();
    try {
        m_file = m_container.read(aiImageStoreProvider)->file(m_image);
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        m_loading = false;
        setAccessibleName(u"图片无法读取"_s);
        update();
        return;
    }
    m_loading = true;
    setAccessibleName(u"查看图片"_s);
    const QString path = *m_file;
    const QFuture<QImage> decoded = future_util::runOnWorker([path] {
        QImageReader reader(path);
        // Applies the orientation stored in the file's metadata, without which a photo saved
        // sideways would be drawn sideways.
        reader.setAutoTransform(true);
        return reader.read();
    });
    future_util::whenFinished(this, decoded, [this, generation](QFuture<QImage> done) {
        // A stale result must leave m_loading alone too, as it now describes the newer load.
        if (generation != m_generation) return;
        try {
            m_thumbnail = future_util::awaitResult(done);
        } catch (...) {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            m_thumbnail = QImage();
        }
        m_loading = false;
        update();
    });
    update();
}

void AiImageView::open() {
    if (!m_file) return;
    // Looked up before the page is created: the page has no parent until it is pushed, so
    // returning here leaves nothing to delete.
    Navigator* nav = Navigator::of(this);
    if (!nav) return;
    // A field being edited in the chat stops editing.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    PopupOptions options;
    options.placement = PopupOptions::Placement::fill;
    options.scrimOpacity = 0;  // the preview's own backdrop fades as it is dragged
    auto* page = new AiImagePreviewPage(*m_file, m_previewOptions);
    page->setHeroOrigin(QRect(mapToGlobal(QPoint(0, 0)), size()));
    // While the image is out in the preview its place here stays empty.
    m_preview = page;
    // update() only queues a paint; when it runs, m_preview has become null and the thumbnail is
    // drawn again.
    connect(page, &QObject::destroyed, this, qOverload<>(&QWidget::update));
    nav->pushPopup(page, QString::fromLatin1(kPreviewRoute), options);
    update();
}

void AiImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& colors = Theme::current().colors();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), metrics::kRadiusCard, metrics::kRadiusCard);
    p.setClipPath(clip);
    p.fillRect(rect(), colors.surfaceContainerHighest);
    if (m_loading) {
        const int side = std::min({width(), height(), metrics::kIconSize * 2});
        paintMaterialIcon(p, QRectF(QPointF(0, 0), QSizeF(side, side)).translated(rect().center() - QPoint(side / 2, side / 2)),
                          MaterialIcon::image, colors.onSurfaceVariant);
        return;
    }
    if (m_preview) return;
    if (m_thumbnail.isNull()) {
        p.setPen(colors.onSurfaceVariant);
        p.setFont(Theme::current().font(TextRole::bodySmall));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, u"图片无法读取"_s);
        return;
    }
    // Scaled to cover the box, the overflow cropped evenly.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF covered = m_thumbnail.size();
    // A 400x200 image in a 120x120 box becomes 240x120 and is drawn from x = -60, so 60 pixels are
    // cut off on each side.
    covered.scale(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(QPointF((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered),
                m_thumbnail);
}

void AiImageView::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the thumbnail before release opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
}

void AiImageView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace qiwu::ui
