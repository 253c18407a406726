/*
 * Shows an asset image centred under an app bar, with a button that saves the asset to a file the
 * user chooses. The constructor loads the pixmap once and picks either the tappable view or the
 * placeholder, and the same result decides whether saving is enabled. Saving loads the asset's
 * bytes instead of encoding the pixmap again. A tap on the image pops the page, and a successful
 * write emits saved with the path.
 */
#include "pages/fullscreen_image_page.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/app_bar.h"
#include "components/assets.h"
#include "components/button_variant.h"
#include "components/file_dialog_service.h"
#include "components/material_icon.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "utils/atomic_file.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// The image at its own size, shrunk (never stretched) to the space there is;
// a click on it closes the page.
class ImageView : public QWidget {
public:
    ImageView(QPixmap pixmap, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_pixmap(std::move(pixmap)), m_onTap(std::move(onTap)) {
        setObjectName(u"fullscreenImage"_s);
        setCursor(Qt::PointingHandCursor);
        // Preferred lets the layout shrink the view below its size hint, down to the minimum
        // below; paintEvent then scales the image to fit.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setMinimumSize(48, 48);
    }

    // In logical pixels: an 800x800 pixmap with a device pixel ratio of 2 asks for 400x400.
    QSize sizeHint() const override { return m_pixmap.deviceIndependentSize().toSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF natural = m_pixmap.deviceIndependentSize();
        // A 400x400 image in a 300x500 widget gets a 300x300 box, placed at (0, 100). In a 600x600
        // widget the box would be 600x600, so the next line puts it back to 400x400; comparing
        // widths is enough because the ratio is kept.
        QSizeF box = natural.scaled(QSizeF(size()), Qt::KeepAspectRatio);
        if (box.width() > natural.width()) box = natural;
        const QRectF target(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box);
        // Fill the box, cutting what sticks out (the box keeps the image's
        // proportions, so nothing does unless the page is very narrow).
        p.setClipRect(target);
        const QSizeF cover = natural.scaled(box, Qt::KeepAspectRatioByExpanding);
        // The target is in logical units but the source rectangle is in the pixmap's own pixels,
        // so a high-density pixmap is drawn whole.
        p.drawPixmap(QRectF(target.center() - QPointF(cover.width() / 2, cover.height() / 2), cover), m_pixmap,
                     QRectF(m_pixmap.rect()));
    }

    // Accepting the press keeps it from going on to the parent and makes the matching release
    // arrive here.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // A release outside the view cancels the tap. The callback runs last because it may pop
        // the page that owns this widget.
        if (rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    QPixmap m_pixmap;
    std::function<void()> m_onTap;
};

class BrokenImage : public QWidget {
public:
    explicit BrokenImage(QWidget* parent) : QWidget(parent) {
        setObjectName(u"fullscreenImageMissing"_s);
        auto* layout = new QVBoxLayout(this);
        auto* icon = new QLabel(this);
        icon->setFixedSize(64, 64);
        QPixmap pm(64, 64);
        // A new QPixmap has undefined content, so it is cleared before the icon is painted.
        pm.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the label takes its copy of the pixmap.
            QPainter p(&pm);
            paintMaterialIcon(p, QRectF(0, 0, 64, 64), MaterialIcon::brokenImage, Theme::current().colors().outline);
        }
        icon->setPixmap(pm);
        layout->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = new QLabel(u"图片无法加载"_s, this);
        text->setFont(Theme::current().font(TextRole::bodyMedium));
        text->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(text, 0, Qt::AlignHCenter);
    }
};

}  // namespace

FullscreenImagePage::FullscreenImagePage(const QString& asset, SaveDialog saveDialog, QWidget* parent)
    : QWidget(parent), m_asset(asset), m_saveDialog(std::move(saveDialog)) {
    // An empty callback falls back to the platform dialog, so save() can call m_saveDialog
    // unchecked.
    if (!m_saveDialog) {
        m_saveDialog = [](QWidget* parent, const QString& title, const QString& suggestedName) {
            return FileDialogService::platform().saveFileName(parent, title, suggestedName);
        };
    }
    setObjectName(u"fullscreenImagePage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(QString(), this));

    auto* column = new QVBoxLayout;
    column->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceLg, metrics::kSpaceLg, metrics::kSpaceLg);
    column->setSpacing(0);
    column->addStretch(1);
    const QPixmap pixmap = loadAssetPixmap(asset);
    m_loaded = !pixmap.isNull();
    if (m_loaded) {
        auto* image = new ImageView(pixmap, [this] {
            // Without the top route check, a second tap after this page has left the top would pop
            // another page.
            if (Navigator* nav = Navigator::of(this); nav && Navigator::routeOf(this) == nav->topRoute()) nav->pop();
        }, this);
        column->addWidget(image, 0, Qt::AlignHCenter);
    } else {
        column->addWidget(new BrokenImage(this), 0, Qt::AlignHCenter);
    }
    column->addSpacing(metrics::kSpaceLg);
    m_save = makeButton(u"保存二维码"_s, ButtonVariant::elevated, this);
    m_save->setObjectName(u"saveImageButton"_s);
    m_save->setEnabled(m_loaded);
    connect(m_save, &QPushButton::clicked, this, &FullscreenImagePage::save);
    column->addWidget(m_save, 0, Qt::AlignHCenter);
    // Together with the equal stretch above, this centres the image and button vertically.
    column->addStretch(1);
    layout->addLayout(column, 1);
}

void FullscreenImagePage::save() {
    const std::optional<QByteArray> bytes = loadAssetBytes(m_asset);
    if (!bytes) return;
    const QString path = m_saveDialog(this, u"保存二维码"_s, u"wechat.jpg"_s);
    // An empty path means no file was chosen, so the page stays as it is without a message.
    if (path.isEmpty()) return;
    try {
        // A failed write returns from the handler before the signal, so saved is emitted only
        // after the write went through.
        writeFileAtomically(path, *bytes);
    } catch (const FileWriteError&) {
        snack_bar::show(this, u"保存失败，请重试。"_s);
        return;
    }
    Q_EMIT saved(path);
}

}  // namespace qiwu::ui
