// Draws the program's own pictures: the application icon (a parasol-tree
// leaf, 梧, on deep purple) and the neutral placeholder shown full screen on
// the mine page. Run it again after changing a picture here:
//
//   g++ -std=c++20 -fPIC tools/draw_assets.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_assets
//   QT_QPA_PLATFORM=offscreen /tmp/draw_assets assets
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>

namespace {

// A palmate leaf of the parasol tree: three large and two small pointed lobes
// and a heart-shaped notch where the stalk meets it. `angle` 0 points up.
QPainterPath leafPath(QPointF centre, double radius) {
    auto lobe = [](double d, double width) { return std::exp(-std::pow(std::abs(d) / width, 1.25)); };
    QPainterPath path;
    const int steps = 720;
    for (int i = 0; i <= steps; ++i) {
        const double t = 2 * M_PI * i / steps;  // from the top, clockwise
        double a = t > M_PI ? t - 2 * M_PI : t;
        double shape = std::max({lobe(a, 0.58), 0.88 * lobe(a - 1.25, 0.5), 0.88 * lobe(a + 1.25, 0.5),
                                 0.52 * lobe(a - 2.15, 0.36), 0.52 * lobe(a + 2.15, 0.36)});
        double r = radius * (0.40 + 0.60 * shape);
        const double notch = std::abs(std::abs(a) - M_PI);
        r *= 1.0 - 0.30 * std::exp(-std::pow(notch / 0.30, 2));
        const QPointF p(centre.x() + r * std::sin(t), centre.y() - r * std::cos(t));
        if (i == 0) path.moveTo(p);
        else path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

void drawLeaf(QPainter& p, QPointF centre, double radius, QColor light, QColor dark, QColor vein) {
    // The stalk, curving down to the left.
    QPainterPath stalk;
    const QPointF base(centre.x(), centre.y() + radius * 0.30);
    stalk.moveTo(base);
    stalk.cubicTo(QPointF(base.x() + radius * 0.02, base.y() + radius * 0.45),
                  QPointF(base.x() - radius * 0.20, base.y() + radius * 0.70),
                  QPointF(base.x() - radius * 0.42, base.y() + radius * 0.82));
    p.setPen(QPen(dark, radius * 0.07, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(stalk);

    QLinearGradient fill(QPointF(centre.x(), centre.y() - radius), QPointF(centre.x(), centre.y() + radius));
    fill.setColorAt(0, light);
    fill.setColorAt(1, dark);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(leafPath(centre, radius));

    // Veins from the base to the tips of the lobes.
    p.setPen(QPen(vein, radius * 0.035, Qt::SolidLine, Qt::RoundCap));
    for (double a : {0.0, 1.25, -1.25, 2.15, -2.15}) {
        const double len = radius * (std::abs(a) > 2 ? 0.55 : std::abs(a) > 1 ? 0.80 : 0.88);
        p.drawLine(base, QPointF(centre.x() + len * std::sin(a), centre.y() - len * std::cos(a)));
    }
}

QImage appIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QLinearGradient bg(QPointF(0, 0), QPointF(s, s));
    bg.setColorAt(0, QColor(0x7E, 0x57, 0xC2));
    bg.setColorAt(1, QColor(0x36, 0x1E, 0x87));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(0, 0, s, s).adjusted(s * 0.02, s * 0.02, -s * 0.02, -s * 0.02), s * 0.22, s * 0.22);
    // A soft moon behind the leaf.
    QRadialGradient glow(QPointF(s * 0.5, s * 0.45), s * 0.42);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(s * 0.5, s * 0.45), s * 0.42, s * 0.42);
    drawLeaf(p, QPointF(s * 0.52, s * 0.44), s * 0.32, QColor(0xFF, 0xD8, 0x6B), QColor(0xE0, 0x9A, 0x2B),
             QColor(0xA8, 0x6A, 0x12, 200));
    return img;
}

QImage placeholder(int size) {
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(QColor(0xF6, 0xF3, 0xF8));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double s = size;
    p.setPen(QPen(QColor(0xCA, 0xC4, 0xD0), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.05, s * 0.05);
    drawLeaf(p, QPointF(s * 0.5, s * 0.33), s * 0.14, QColor(0x95, 0x75, 0xCD), QColor(0x5E, 0x35, 0xB1),
             QColor(0x31, 0x1B, 0x92, 160));
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(int(s * 0.2));
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(QColor(0x4A, 0x3A, 0x78));
    p.drawText(QRectF(0, s * 0.52, s, s * 0.26), Qt::AlignCenter, QString::fromUtf8("栖梧"));
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
    const bool ok = appIcon(512).save(dir + QStringLiteral("/app-icon.png")) &&
                    placeholder(430).save(dir + QStringLiteral("/images/wechat.jpg"), "JPG", 92);
    std::printf("%s\n", ok ? "written" : "failed");
    return ok ? 0 : 1;
}
