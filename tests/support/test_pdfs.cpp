/*
 * Makes the PDF files that tests read, ordinary ones and ones built to strain a reader. Text pages
 * are drawn by Qt and may then be shifted, cut, encrypted or given an outline by the functions
 * that take a source file. The rest are put together object by object and passed to buildPdf,
 * which numbers them by their place in the list and adds the cross-reference table. Because of
 * that, object numbers written inside the bodies must agree with the list order.
 */
#include "support/test_pdfs.h"

#include "service/pdf_engine.h"

#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QMap>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::test {

void useBuiltPdfHelper() { PdfEngine::setDefaultHelperProgram(builtPdfHelper()); }

QString builtPdfHelper() { return QStringLiteral(QIWU_PDF_HELPER_PATH); }

}  // namespace qiwu::test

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
        // The painter already starts on a first page, so a new one is needed just between texts.
        // An empty text leaves its page blank.
        if (i > 0) writer.newPage();
        if (!pageTexts[i].isEmpty()) painter.drawText(QRect(100, 100, 1500, 2000), Qt::TextWordWrap, pageTexts[i]);
    }
    painter.end();
    return path;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QString withHeaderAt(const QString& source, const QString& path, int offset) {
    // The copied bytes are unchanged, so the file positions stored inside them are now too small
    // by `offset`.
    writeBytes(path, QByteArray(offset, 'x') + readAll(source));
    return path;
}

QString truncated(const QString& source, const QString& path) {
    const QByteArray bytes = readAll(source);
    // Cuts off the tail, where a PDF keeps its cross-reference table and trailer.
    writeBytes(path, bytes.left(bytes.size() / 2));
    return path;
}

namespace {

// A PDF text string in UTF-16 with its byte-order mark, as hex.
QByteArray pdfText(const QString& text) {
    QByteArray hex = "<FEFF";
    // Four hex digits for each UTF-16 unit: "A" gives <FEFF0041>. A character outside the basic
    // plane is two QChars and so becomes its surrogate pair, as the format wants.
    for (const QChar c : text) hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + '>';
}

// The first capture of the first match as a number, or -1 without a match.
int intAfter(const QByteArray& bytes, const char* pattern) {
    const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromLatin1(bytes));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Turns a tree of entries into numbered outline objects. `pageObjects` and `nextObject` must be
// set before write(); afterwards `nextObject` is the first number still free.
struct OutlineWriter {
    QList<int> pageObjects;
    int nextObject;
    QMap<int, QByteArray> objects;

    // Writes the entries under `parent`; returns their object numbers.
    QList<int> write(const QList<OutlineEntry>& entries, int parent) {
        QList<int> numbers;
        // All siblings get their numbers before any body is written, since /Next names a later
        // one. From 21, two entries where the first has one child become 21 and 22, and the child
        // 23.
        for (int i = 0; i < entries.size(); ++i) numbers.append(nextObject++);
        for (int i = 0; i < entries.size(); ++i) {
            const OutlineEntry& e = entries[i];
            QByteArray body = "<< /Title " + pdfText(e.title) + " /Parent " + QByteArray::number(parent) + " 0 R";
            if (i > 0) body += " /Prev " + QByteArray::number(numbers[i - 1]) + " 0 R";
            if (i + 1 < entries.size()) body += " /Next " + QByteArray::number(numbers[i + 1]) + " 0 R";
            // A negative page makes an entry without a destination; any other must be an index
            // into pageObjects.
            if (e.page >= 0)
                body += " /Dest [" + QByteArray::number(pageObjects.at(e.page)) + " 0 R /XYZ null null null]";
            const QList<int> kids = write(e.children, numbers[i]);
            // The count covers direct children, not deeper descendants.
            if (!kids.isEmpty())
                body += " /First " + QByteArray::number(kids.first()) + " 0 R /Last " +
                        QByteArray::number(kids.last()) + " 0 R /Count " + QByteArray::number(kids.size());
            objects[numbers[i]] = body + " >>";
        }
        return numbers;
    }
};

}  // namespace

// Appends an incremental update: the source bytes stay as they are, and new objects, a table and a
// trailer pointing back to the old table follow. The source must be a file with a plain-text
// catalog and trailer in the layout matched here, such as writeTextPdf makes.
QString withOutline(const QString& source, const QString& path, const QList<OutlineEntry>& entries) {
    QByteArray bytes = readAll(source);
    const int size = intAfter(bytes, R"(/Size (\d+))");
    const int root = intAfter(bytes, R"(/Root (\d+) 0 R)");
    const int pages = intAfter(bytes, R"(/Type /Catalog\s*/Pages (\d+) 0 R)");
    const int previousXref = intAfter(bytes, R"(startxref\s*(\d+))");
    const QString text = QString::fromLatin1(bytes);
    const qsizetype pagesAt = text.indexOf(QString::number(pages) + u" 0 obj"_s);
    const qsizetype kidsAt = text.indexOf(u"/Kids"_s, pagesAt);
    // The slice from /Kids to the closing bracket holds the page references in page order, which
    // makes an entry's page number an index into them. This relies on the pages hanging directly
    // under the root node.
    const QString kids = text.mid(kidsAt, text.indexOf(u']', kidsAt) - kidsAt);

    OutlineWriter writer;
    for (const QRegularExpressionMatch& m : QRegularExpression(uR"((\d+) 0 R)"_s).globalMatch(kids))
        writer.pageObjects.append(m.captured(1).toInt());
    // /Size is one more than the highest number in use, so it is the first free one. With /Size 20
    // the outline root is object 20 and its entries start at 21.
    const int outlines = size;
    writer.nextObject = size + 1;
    const QList<int> top = writer.write(entries, outlines);
    QByteArray rootBody = "<< /Type /Outlines";
    if (!top.isEmpty())
        rootBody += " /First " + QByteArray::number(top.first()) + " 0 R /Last " + QByteArray::number(top.last()) +
                    " 0 R /Count " + QByteArray::number(top.size());
    writer.objects[outlines] = rootBody + " >>";
    // Reuses the catalog's own number, so the newer table replaces the old catalog. It carries
    // just the pages and the outline; other catalog entries of the source are not taken over.
    writer.objects[root] = "<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R /Outlines " +
                           QByteArray::number(outlines) + " 0 R >>";

    if (!bytes.endsWith('\n')) bytes += '\n';
    QMap<int, qsizetype> offsets;
    for (auto it = writer.objects.cbegin(); it != writer.objects.cend(); ++it) {
        // Noted before the object is appended: the table needs the position of its first byte.
        offsets[it.key()] = bytes.size();
        bytes += QByteArray::number(it.key()) + " 0 obj\n" + it.value() + "\nendobj\n";
    }
    const qsizetype xref = bytes.size();
    bytes += "xref\n";
    // Each entry must be exactly 20 bytes, the space before the line break included, because
    // readers find entries by multiplication.
    auto entry = [](qsizetype offset) { return QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n"; };
    // Two sections, as the numbers are not contiguous: the replaced catalog alone, then the run
    // from the outline root to the last entry.
    bytes += QByteArray::number(root) + " 1\n" + entry(offsets[root]);
    bytes += QByteArray::number(size) + ' ' + QByteArray::number(writer.nextObject - size) + '\n';
    for (int n = size; n < writer.nextObject; ++n) bytes += entry(offsets[n]);
    // /Prev leads readers to the old table for the objects that were not replaced.
    bytes += "trailer\n<< /Size " + QByteArray::number(writer.nextObject) + " /Root " + QByteArray::number(root) +
             " 0 R /Prev " + QByteArray::number(previousXref) + " >>\nstartxref\n" + QByteArray::number(xref) +
             "\n%%EOF\n";
    writeBytes(path, bytes);
    return path;
}

QString encrypted(const QString& source, const QString& path) {
    const int rc = QProcess::execute(u"qpdf"_s, {u"--encrypt"_s, u"user-pw"_s, u"owner-pw"_s, u"256"_s, u"--"_s,
                                                 source, path});
    // Empty when qpdf cannot be started or returns anything but zero, so callers can tell that
    // there is no file to use.
    return rc == 0 ? path : QString();
}

// The body at index i becomes object i + 1, and the first one must be the catalog, as the trailer
// names object 1 as root. /Size is one more than the number of objects because entry 0, the head
// of the free list, counts too.
QByteArray buildPdf(const QList<QByteArray>& objects) {
    QByteArray bytes = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The header is 9 bytes long, so object 1 starts at offset 9.
        offsets.append(bytes.size());
        bytes += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = bytes.size();
    bytes += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) bytes += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    bytes += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
             QByteArray::number(xref) + "\n%%EOF\n";
    return bytes;
}

namespace {

// Fits files whose page tree is object 2, as its /Parent says.
const QByteArray kOnePage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>";

}  // namespace

QString sizedPdf(const QString& path, const QList<QSizeF>& pageSizes) {
    // The page tree's place is held by an empty body until the kids are known. Pages follow from
    // object 3 on.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", QByteArray()};
    QByteArray kids;
    for (const QSizeF& size : pageSizes) {
        kids += QByteArray::number(objects.size() + 1) + " 0 R ";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(size.width()) + " " +
                       QByteArray::number(size.height()) + "] >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageSizes.size()) + " >>";
    writeBytes(path, buildPdf(objects));
    return path;
}

QString pageTreeCycle(const QString& path) {
    // Object 2 is its own and only kid, so a reader that follows kids without remembering where it
    // has been would not come to an end.
    writeBytes(path, buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}));
    return path;
}

QString outlineCycle(const QString& path) {
    // Entry 5 is both its own first child and its own next sibling, so walking down and walking
    // along each loop.
    writeBytes(path, buildPdf({"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kOnePage,
                               "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
                               "<< /Title (Loop) /Parent 4 0 R /First 5 0 R /Last 5 0 R /Next 5 0 R /Count 1 "
                               "/Dest [3 0 R /Fit] >>"}));
    return path;
}

// A chain in which each entry is the only child of the one above. Three levels give objects 5, 6
// and 7 titled L0 to L2, the last without a child. `levels` must be at least 1, because the
// outline root names object 5.
QString deepOutline(const QString& path, int levels) {
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kOnePage,
                              "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>"};
    for (int level = 0; level < levels; ++level) {
        const int self = 5 + level;
        QByteArray entry = "<< /Title (L" + QByteArray::number(level) + ") /Parent " +
                           QByteArray::number(self - 1) + " 0 R /Dest [3 0 R /Fit]";
        if (level + 1 < levels)
            entry += " /First " + QByteArray::number(self + 1) + " 0 R /Last " + QByteArray::number(self + 1) +
                     " 0 R /Count 1";
        objects.append(entry + " >>");
    }
    writeBytes(path, buildPdf(objects));
    return path;
}

QString textBomb(const QString& path, int characters) {
    QByteArray content = "BT /F1 1 Tf 0 0 Td\n";
    const QByteArray line = "(" + QByteArray(1000, 'A') + ") Tj\n";
    // Whole lines of 1000 letters, so the amount is rounded up: 2500 characters asked for give
    // 3000.
    for (int shown = 0; shown < characters; shown += 1000) content += line;
    content += "ET\n";
    // zlib's stream without the 4-byte length that qCompress puts in front.
    const QByteArray packed = qCompress(content, 9).mid(4);
    // The repeated line compresses very well, so a small file unpacks to a great deal of text.
    // /Length has to be the packed size.
    writeBytes(path, buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R "
                               "/Resources << /Font << /F1 5 0 R >> >> >>",
                               "<< /Length " + QByteArray::number(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
                                   packed + "\nendstream",
                               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    return path;
}

// Writes pages of 200 by 300 points with link annotations, each leading to an address, a named
// destination or a page.
QString linkedPdf(const QString& path, const QList<QList<LinkSpec>>& pages) {
    // 1 catalog, 2 page tree, 3 names, then the pages, then the annotations.
    const int firstPage = 4;
    // Two pages are objects 4 and 5, so annotations start at 6. The concatenation at the end must
    // keep this order for the references to hold.
    const int firstAnnot = firstPage + int(pages.size());
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R /Names 3 0 R >>"};
    QByteArray kids;
    for (int i = 0; i < pages.size(); ++i) kids += QByteArray::number(firstPage + i) + " 0 R ";
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
    QList<QByteArray> named;
    QList<QByteArray> pageObjects;
    QList<QByteArray> annots;
    auto pageRef = [&](int page) { return QByteArray::number(firstPage + page) + " 0 R"; };
    for (int i = 0; i < pages.size(); ++i) {
        QByteArray refs;
        for (const LinkSpec& link : pages[i]) {
            refs += QByteArray::number(firstAnnot + int(annots.size())) + " 0 R ";
            // The page is 300 points high and its space starts at the bottom.
            const QRectF a = link.area;
            // The vertical axis is turned over: an area from 20 to 50 below the top gets a lower
            // edge of 250 and an upper edge of 280.
            QByteArray body = "<< /Type /Annot /Subtype /Link /Rect [" + QByteArray::number(a.left()) + ' ' +
                              QByteArray::number(300 - a.bottom()) + ' ' + QByteArray::number(a.right()) + ' ' +
                              QByteArray::number(300 - a.top()) + "]";
            // An address is preferred to a name, and a name to a plain page; with none of them the
            // annotation has no target. Addresses and names go into the PDF strings unescaped, so
            // they must not hold unbalanced parentheses or backslashes.
            if (!link.uri.isEmpty())
                body += " /A << /S /URI /URI (" + link.uri + ") >>";
            else if (!link.named.isEmpty()) {
                body += " /Dest (" + link.named + ")";
                named.append("(" + link.named + ") [" + pageRef(link.page) + " /Fit]");
            } else if (link.page >= 0)
                body += " /A << /S /GoTo /D [" + pageRef(link.page) + " /XYZ 0 300 0] >>";
            annots.append(body + " >>");
        }
        pageObjects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Annots [" + refs + "] >>");
    }
    // A name tree must list its keys in order, since readers may search it by halving.
    std::sort(named.begin(), named.end());
    objects.append("<< /Dests << /Names [" + named.join(' ') + "] >> >>");
    writeBytes(path, buildPdf(objects + pageObjects + annots));
    return path;
}

// Builds a balanced page tree with at most `fanout` pages under a node, plus an outline entry and
// a link for each marked page. `fanout` must be at least 2, or a node would pass its whole range
// on and the recursion would not end. Marked pages must lie within the page range.
QString pageTreePdf(const QString& path, int pages, int fanout, const QList<int>& marked) {
    // 1 catalog, 2 the tree's root, 3 the content, 4 the outline, then the
    // outline's entries, the links, and the rest of the tree.
    const int firstEntry = 5;
    const int firstLink = firstEntry + int(marked.size());
    // Places for the fixed objects, entries and links are held first, so their numbers are known
    // while the tree is appended after them. Two marked pages give entries 5 and 6, links 7 and 8,
    // and a tree from 9 on.
    QList<QByteArray> objects(firstLink - 1 + marked.size());
    auto ref = [](qsizetype object) { return QByteArray::number(object) + " 0 R"; };
    QList<qsizetype> pageObject(pages, 0);
    QMap<int, qsizetype> linkOf;  // page → its link's object
    for (int i = 0; i < marked.size(); ++i) linkOf.insert(marked[i], firstLink + i);
    // Kids of the node `self` for pages [first, first + count).
    std::function<QByteArray(qsizetype, int, int)> kidsOf = [&](qsizetype self, int first, int count) {
        QByteArray kids;
        if (count <= fanout) {
            for (int page = first; page < first + count; ++page) {
                QByteArray body = "<</Type/Page/Parent " + ref(self) + "/Contents 3 0 R";
                if (linkOf.contains(page)) body += "/Annots[" + ref(linkOf[page]) + "]";
                objects.append(body + ">>");
                // The list's size just after an append is the number of the object appended.
                pageObject[page] = objects.size();
                kids += ref(objects.size()) + ' ';
            }
            return kids;
        }
        // Rounded up, so at most `fanout` kids cover the range. Ten pages with a fanout of 3 split
        // into 4, 4 and 2, and each 4 again into 2 and 2.
        const int share = (count + fanout - 1) / fanout;
        for (int start = first; start < first + count; start += share) {
            const int n = std::min(share, first + count - start);
            // Held before going down, because the kids name this node as their parent. It is
            // filled in by index afterwards, as the appends below may move the list's storage.
            objects.append(QByteArray());
            const qsizetype node = objects.size();
            const QByteArray below = kidsOf(node, start, n);
            objects[node - 1] = "<</Type/Pages/Parent " + ref(self) + "/Kids[" + below + "]/Count " +
                                QByteArray::number(n) + ">>";
            kids += ref(node) + ' ';
        }
        return kids;
    };
    QByteArray kids;
    if (fanout < pages) {
        // A node without pages placed ahead of the real ones when the tree has inner nodes: a
        // reader must pass over it without shifting the page numbers.
        objects.append("<</Type/Pages/Parent 2 0 R/Kids[]/Count 0>>");
        kids += ref(objects.size()) + ' ';
    }
    // Must run before the outline and the links are written, as it fills pageObject.
    kids += kidsOf(2, 0, pages);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>";
    // The page size stands on the root alone, and the pages inherit it.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) +
                 " /MediaBox [0 0 200 300] >>";
    const QByteArray content = "0 0 1 rg 20 20 160 260 re f";
    objects[2] = "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    objects[3] = "<< /Type /Outlines /Count " + QByteArray::number(marked.size()) +
                 (marked.isEmpty() ? QByteArray()
                                   : " /First " + ref(firstEntry) + " /Last " + ref(firstLink - 1)) +
                 " >>";
    for (int i = 0; i < marked.size(); ++i) {
        const int page = marked[i];
        QByteArray entry = "<< /Title (P" + QByteArray::number(page) + ") /Parent 4 0 R /Dest [" +
                           ref(pageObject[page]) + " /Fit]";
        if (i > 0) entry += " /Prev " + ref(firstEntry + i - 1);
        if (i + 1 < marked.size()) entry += " /Next " + ref(firstEntry + i + 1);
        objects[firstEntry - 1 + i] = entry + " >>";
        // The link leads to the page after its own, wrapping at the end: of ten pages, page 9
        // links to page 0.
        objects[firstLink - 1 + i] = "<< /Type /Annot /Subtype /Link /Rect [10 10 60 60] /A << /S /GoTo /D [" +
                                     ref(pageObject[(page + 1) % pages]) + " /Fit] >> >>";
    }
    writeBytes(path, buildPdf(objects));
    return path;
}

}  // namespace qiwu::test::pdfs
