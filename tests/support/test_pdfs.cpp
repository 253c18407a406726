#include "support/test_pdfs.h"

#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::test::pdfs {

QString writeTextPdf(const QString& path, const QStringList& pageTexts) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(300);
    QPainter painter(&writer);
    QFont font(u"Noto Sans CJK SC"_s);
    font.setPointSize(12);
    painter.setFont(font);
    for (qsizetype i = 0; i < pageTexts.size(); ++i) {
        if (i > 0) writer.newPage();
        if (!pageTexts[i].isEmpty()) painter.drawText(QRect(100, 100, 1500, 2000), Qt::TextWordWrap, pageTexts[i]);
    }
    painter.end();
    return path;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QString withHeaderAt(const QString& source, const QString& path, int offset) {
    writeBytes(path, QByteArray(offset, 'x') + readAll(source));
    return path;
}

QString truncated(const QString& source, const QString& path) {
    const QByteArray bytes = readAll(source);
    writeBytes(path, bytes.left(bytes.size() / 2));
    return path;
}

QString encrypted(const QString& source, const QString& path) {
    const int rc = QProcess::execute(u"qpdf"_s, {u"--encrypt"_s, u"user-pw"_s, u"owner-pw"_s, u"256"_s, u"--"_s,
                                                 source, path});
    return rc == 0 ? path : QString();
}

}  // namespace qiwu::test::pdfs
