// Draws the program's own pictures: the application icon (a parasol-tree
// leaf, 梧, on deep purple), the neutral placeholder shown full screen on
// the mine page, and the two faces of the casting coin (an old round bronze
// coin with a square hole: the inscribed face and the plain back), and the
// icon at the sizes a window system shows it, scaled from the written icon as
// the program would scale it (so start-up decodes those small pictures and
// scales nothing). Run it again after changing a picture here:
//
//   g++ -std=c++20 -fPIC tools/draw_assets.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_assets
//   QT_QPA_PLATFORM=offscreen /tmp/draw_assets assets
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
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

// The bronze body of a round coin with a square hole: a raised outer rim, a
// sunken field, and a raised rim around the hole. The hole stays transparent.
void drawCoinBody(QPainter& p, double s, QColor light, QColor dark) {
    const QPointF c(s / 2, s / 2);
    const double outer = s * 0.47;
    const double hole = s * 0.11;   // half the side of the square hole
    const double holeRim = s * 0.035;

    QPainterPath body;
    body.addEllipse(c, outer, outer);
    QPainterPath square;
    square.addRect(QRectF(c.x() - hole, c.y() - hole, 2 * hole, 2 * hole));
    body = body.subtracted(square);

    // A soft shadow under the coin.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(c + QPointF(s * 0.012, s * 0.018), outer, outer);

    QRadialGradient metal(c - QPointF(s * 0.16, s * 0.18), s * 0.62);
    metal.setColorAt(0, light);
    metal.setColorAt(1, dark);
    p.setBrush(metal);
    p.drawPath(body);

    // Sunken field between the outer rim and the hole's rim.
    QPainterPath field;
    field.addEllipse(c, outer * 0.86, outer * 0.86);
    QPainterPath inner;
    inner.addRect(QRectF(c.x() - hole - holeRim, c.y() - hole - holeRim, 2 * (hole + holeRim), 2 * (hole + holeRim)));
    field = field.subtracted(inner);
    QRadialGradient sunk(c + QPointF(s * 0.1, s * 0.12), s * 0.5);
    sunk.setColorAt(0, dark.lighter(112));
    sunk.setColorAt(1, dark.darker(118));
    p.setBrush(sunk);
    p.drawPath(field);

    // Light catches the upper left edges of both rims.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 240, 200, 110), s * 0.008));
    p.drawArc(QRectF(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer), 30 * 16, 150 * 16);
    p.setPen(QPen(QColor(60, 30, 0, 120), s * 0.008));
    p.drawArc(QRectF(c.x() - outer * 0.86, c.y() - outer * 0.86, 2 * outer * 0.86, 2 * outer * 0.86), 30 * 16,
              150 * 16);
    p.setPen(QPen(QColor(60, 30, 0, 160), s * 0.006));
    p.drawRect(QRectF(c.x() - hole, c.y() - hole, 2 * hole, 2 * hole));
}

// The inscribed face: four characters around the hole, read top, bottom,
// right, left, in raised bronze.
QImage coinFront(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double s = size;
    const QColor light(0xE8, 0xC0, 0x6A), dark(0x9A, 0x6A, 0x22);
    drawCoinBody(p, s, light, dark);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(int(s * 0.15));
    font.setWeight(QFont::Black);
    p.setFont(font);
    const QPointF c(s / 2, s / 2);
    const double r = s * 0.27;
    const QString chars = QString::fromUtf8("栖梧通宝");
    const QPointF at[4] = {{c.x(), c.y() - r}, {c.x(), c.y() + r}, {c.x() + r, c.y()}, {c.x() - r, c.y()}};
    for (int i = 0; i < 4; ++i) {
        const QRectF box(at[i].x() - s * 0.1, at[i].y() - s * 0.1, s * 0.2, s * 0.2);
        p.setPen(QColor(60, 30, 0, 150));
        p.drawText(box.translated(s * 0.006, s * 0.008), Qt::AlignCenter, chars.mid(i, 1));
        p.setPen(light.lighter(108));
        p.drawText(box, Qt::AlignCenter, chars.mid(i, 1));
    }
    return img;
}

// The plain back: the same body with a raised crescent above the hole and a
// dot below it, as many old coins bear.
QImage coinBack(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const QColor light(0xD8, 0xA8, 0x58), dark(0x86, 0x58, 0x1A);
    drawCoinBody(p, s, light, dark);
    const QPointF c(s / 2, s / 2);
    QPainterPath crescent;
    crescent.addEllipse(QPointF(c.x(), c.y() - s * 0.26), s * 0.09, s * 0.05);
    QPainterPath bite;
    bite.addEllipse(QPointF(c.x(), c.y() - s * 0.285), s * 0.085, s * 0.042);
    crescent = crescent.subtracted(bite);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 30, 0, 140));
    p.drawPath(crescent.translated(s * 0.005, s * 0.007));
    p.drawEllipse(QPointF(c.x() + s * 0.005, c.y() + s * 0.27 + s * 0.007), s * 0.03, s * 0.03);
    p.setBrush(light.lighter(106));
    p.drawPath(crescent);
    p.drawEllipse(QPointF(c.x(), c.y() + s * 0.27), s * 0.03, s * 0.03);
    return img;
}

// The icon read back from its file and scaled smoothly from its premultiplied
// pixels to each size the program shows it at: exactly the pictures the
// program made from it at start-up before these files existed.
bool writeIconSizes(const QString& dir) {
    QImage full = QImageReader(dir + QStringLiteral("/app-icon.png"), "png").read();
    if (full.isNull() || !QDir(dir).mkpath(QStringLiteral("app-icon-sizes"))) return false;
    full.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        const QImage scaled = full.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!scaled.save(dir + QStringLiteral("/app-icon-sizes/%1.png").arg(side))) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
    const bool ok = appIcon(512).save(dir + QStringLiteral("/app-icon.png")) &&
                    placeholder(430).save(dir + QStringLiteral("/images/wechat.jpg"), "JPG", 92) &&
                    coinFront(256).save(dir + QStringLiteral("/images/coin-up.png")) &&
                    coinBack(256).save(dir + QStringLiteral("/images/coin-down.png")) && writeIconSizes(dir);
    std::printf("%s\n", ok ? "written" : "failed");
    return ok ? 0 : 1;
}
