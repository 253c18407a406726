// Test fixture: PDF files made on the spot — pages with a real Chinese text
// layer (Noto Sans CJK SC through QPdfWriter), pages without text, and the
// kinds of file an import must refuse (damaged, locked, no header in front).
#pragma once

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace qiwu::test {

// Makes the PDF engines of this test program start the helper program built
// with it (the test programs live apart from it in the build tree). Called
// first thing in main.
void useBuiltPdfHelper();
// The path of that helper program.
QString builtPdfHelper();

}  // namespace qiwu::test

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

// A PDF written object by object: `objects[i]` is the body of object i + 1,
// object 1 the catalog. Offsets and the cross-reference table are exact.
QByteArray buildPdf(const QList<QByteArray>& objects);

// Hostile files, small enough to keep and each made to break one reader.
// A page tree whose only kid is the tree itself (341 bytes).
QString pageTreeCycle(const QString& path);
// One page whose outline entry is its own first child and its own next.
QString outlineCycle(const QString& path);
// One page with an outline nested `levels` deep, one entry per level.
QString deepOutline(const QString& path, int levels);
// One page whose compressed content stream shows `characters` characters
// of text (a few kilobytes on disk).
QString textBomb(const QString& path, int characters);

// A link of linkedPdf: its area in points from the page's top-left corner
// and where it leads.
struct LinkSpec {
    QRectF area;
    int page = -1;      // from 0; -1 for none
    QByteArray uri;     // a web address when not empty
    QByteArray named;   // a named destination (to `page`) when not empty
};
// Blank pages of the sizes given, in points.
QString sizedPdf(const QString& path, const QList<QSizeF>& pageSizes);

// Pages of 200 × 300 points with the links given per page.
QString linkedPdf(const QString& path, const QList<QList<LinkSpec>>& pages);

// A valid book of `pages` pages of 200 × 300 points sharing one content
// stream, in a page tree whose nodes hold at most `fanout` kids (one node for
// all when fanout ≥ pages; a tree that nests starts with an empty node).
// Each page in `marked` has an outline entry leading to it, in that order,
// and a link over (10, 240, 50, 50) to the next page (the last to the
// first).
QString pageTreePdf(const QString& path, int pages, int fanout, const QList<int>& marked);

}  // namespace qiwu::test::pdfs
