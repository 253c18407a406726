#include "components/material_icon.h"

#include <QFile>
#include <QFontDatabase>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>

#include "components/theme.h"

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcIcons, "qiwu.ui.icons")

constexpr auto kFontResource = ":/assets/fonts/MaterialIcons-Regular.ttf";

QString& iconFamily() {
    static QString family;
    return family;
}

class MaterialIconEngine : public QIconEngine {
public:
    MaterialIconEngine(MaterialIcon icon, std::optional<QColor> color,
                       QColor ColorScheme::*role = &ColorScheme::onSurfaceVariant)
        : m_icon(icon), m_color(color), m_role(role) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = m_color.value_or(Theme::current().colors().*m_role);
        if (mode == QIcon::Disabled) color = withOpacity(Theme::current().colors().onSurface, 0.38);
        paintMaterialIcon(*painter, rect, m_icon, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pm(size * scale);
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QIconEngine* clone() const override { return new MaterialIconEngine(m_icon, m_color, m_role); }
    QString key() const override { return QStringLiteral("qiwu.material"); }

private:
    MaterialIcon m_icon;
    std::optional<QColor> m_color;
    QColor ColorScheme::*m_role;
};

}  // namespace

bool ensureMaterialIconFont() {
    static const bool loaded = [] {
        // The platform's fonts are read first: a font registered under the
        // same family later replaces the earlier one, and a system copy of
        // Material Icons (another version, maybe a WOFF2 file that has to be
        // unpacked on every first use) must not replace the compiled-in one.
        QFontDatabase::families();
        // Added from its bytes: added by its resource name, every thread that
        // draws an icon first reads and unpacks the whole file again, the UI
        // thread in its first frame among them.
        QFile file(QString::fromLatin1(kFontResource));
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const int id = bytes.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(bytes);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (id < 0 || families.isEmpty()) {
            qCWarning(lcIcons) << "icon font missing:" << kFontResource;
            return false;
        }
        iconFamily() = families.first();
        return true;
    }();
    return loaded;
}

QFont materialIconFont(int pixelSize) {
    ensureMaterialIconFont();
    QFont font(iconFamily());
    font.setPixelSize(std::max(1, pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void paintMaterialIcon(QPainter& painter, const QRectF& box, MaterialIcon icon, const QColor& color) {
    if (!ensureMaterialIconFont()) return;
    const double side = std::min(box.width(), box.height());
    if (side <= 0) return;
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(materialIconFont(int(side)));
    painter.setPen(color);
    painter.drawText(square, Qt::AlignCenter, QString(QChar(char16_t(icon))));
    painter.restore();
}

QIcon materialIcon(MaterialIcon icon, std::optional<QColor> color) {
    return QIcon(new MaterialIconEngine(icon, color));
}

QIcon materialIcon(MaterialIcon icon, QColor ColorScheme::*role) {
    return QIcon(new MaterialIconEngine(icon, std::nullopt, role));
}

}  // namespace qiwu::ui
