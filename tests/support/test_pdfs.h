// Test fixture: PDF files made on the spot — pages with a real Chinese text
// layer (Noto Sans CJK SC through QPdfWriter), pages without text, and the
// kinds of file an import must refuse (damaged, locked, no header in front).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qiwu::test::pdfs {

// Writes a PDF with one A5 page per text; an empty text leaves that page
// without a text layer. Returns `path`.
QString writeTextPdf(const QString& path, const QStringList& pageTexts);

QByteArray readAll(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);

// `source`'s bytes behind `offset` bytes of padding, so that "%PDF-" begins
// at that offset.
QString withHeaderAt(const QString& source, const QString& path, int offset);
// The first half of `source`.
QString truncated(const QString& source, const QString& path);
// One entry of a document outline: a title, the page it leads to (from 0;
// -1 for an entry without a destination) and the entries under it.
struct OutlineEntry {
    QString title;
    int page = -1;
    QList<OutlineEntry> children;
};

// `source` with `entries` as its outline, added as an incremental update
// (source must be a file QPdfWriter wrote). Returns `path`.
QString withOutline(const QString& source, const QString& path, const QList<OutlineEntry>& entries);

// `source` locked with a user password by the qpdf tool; empty when qpdf
// could not run.
QString encrypted(const QString& source, const QString& path);

}  // namespace qiwu::test::pdfs
