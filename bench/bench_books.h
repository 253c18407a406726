// A heavy book for the benches: every page carries a paragraph of Chinese
// text and a photo-like image that does not compress, so 300 pages make a
// file of about 30 MB that costs the engine real work to draw.
#pragma once

#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QString>

namespace qiwu::bench {

inline QString writeHeavyBook(const QString& path, int pages) {
    using namespace Qt::Literals::StringLiterals;
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(150);
    QPainter painter(&writer);
    painter.setFont(QFont(u"Noto Sans CJK SC"_s, 11));
    QRandomGenerator rng(22);
    QImage noise(300, 285, QImage::Format_RGB32);
    const QString text = u"宇宙洪荒，寒来暑往，秋收冬藏。闰余成岁，律吕调阳。云腾致雨，露结为霜。"_s.repeated(8);
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) line[x] = rng.generate() | 0xff000000u;
        }
        painter.drawText(QRect(60, 60, 700, 500), Qt::TextWordWrap, u"第%1页 "_s.arg(page + 1) + text);
        painter.drawImage(QRect(60, 600, 570, 540), noise);
    }
    painter.end();
    return path;
}

}  // namespace qiwu::bench
