#include "service/pdf_helper.h"

#include "platform/child_process.h"
#include "service/pdf_engine.h"
#include "service/pdf_engine_wire.h"
#include "service/pdf_structure_module.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfSearchModel>
#include <QPdfSelection>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace qiwu::pdf_helper {
namespace {

using namespace pdf_engine_wire;

// Pages larger than this (one of a window some 1,300 pixels wide) give their
// memory back once sent.
constexpr qint64 kKeptImageBytes = qint64(8) << 20;

// The module that reads outlines and links with qpdf, loaded on the first
// request that needs it and kept for the rest of the helper's life.
class StructureModule {
public:
    static StructureModule& instance() {
        static StructureModule module;
        return module;
    }

    // Throws PdfEngineError unreadable when the module is missing or is not
    // ours; the next request tries again.
    void ensureLoaded() {
        if (m_open) return;
        QLibrary library(QCoreApplication::applicationDirPath() + u'/' +
                         QString::fromLatin1(pdf_structure_module::kModuleName));
        if (!library.load()) throw PdfEngineError(PdfEngineError::Kind::unreadable);
        namespace m = pdf_structure_module;
        const auto open = reinterpret_cast<m::OpenReader>(library.resolve(m::kOpenReader));
        const auto outline = reinterpret_cast<m::ReadOutline>(library.resolve(m::kReadOutline));
        const auto links = reinterpret_cast<m::ReadLinks>(library.resolve(m::kReadLinks));
        const auto close = reinterpret_cast<m::CloseReader>(library.resolve(m::kCloseReader));
        if (!open || !outline || !links || !close) throw PdfEngineError(PdfEngineError::Kind::unreadable);
        m_outline = outline;
        m_links = links;
        m_close = close;
        m_open = open;
    }

    static void check(int status) {
        if (status == 0) return;
        const int kind = status - 1;
        if (kind < 0 || kind > int(PdfEngineError::Kind::crashed)) throw PdfEngineError(PdfEngineError::Kind::unreadable);
        throw PdfEngineError(PdfEngineError::Kind(kind));
    }

    pdf_structure_module::OpenReader m_open = nullptr;
    pdf_structure_module::ReadOutline m_outline = nullptr;
    pdf_structure_module::ReadLinks m_links = nullptr;
    pdf_structure_module::CloseReader m_close = nullptr;
};

// One document's reader in the module.
class StructureHandle {
public:
    explicit StructureHandle(const QString& path) {
        StructureModule& module = StructureModule::instance();
        module.ensureLoaded();
        StructureModule::check(module.m_open(path, &m_reader));
        if (!m_reader) throw PdfEngineError(PdfEngineError::Kind::unreadable);
    }
    ~StructureHandle() { StructureModule::instance().m_close(m_reader); }
    StructureHandle(const StructureHandle&) = delete;
    StructureHandle& operator=(const StructureHandle&) = delete;

    QList<PdfOutlineNode> outline() {
        QList<PdfOutlineNode> nodes;
        StructureModule::check(StructureModule::instance().m_outline(m_reader, &nodes));
        return nodes;
    }

    QList<PdfLink> links(int page) {
        QList<PdfLink> found;
        StructureModule::check(StructureModule::instance().m_links(m_reader, page, &found));
        return found;
    }

private:
    pdf_structure::StructureReader* m_reader = nullptr;
};

struct HeldDocument {
    std::unique_ptr<QPdfDocument> pdf;
    std::unique_ptr<StructureHandle> structure;  // read when first asked
};

PdfEngineError::Kind kindOfLoadError(QPdfDocument::Error error) {
    switch (error) {
    case QPdfDocument::Error::FileNotFound: return PdfEngineError::Kind::fileNotFound;
    case QPdfDocument::Error::IncorrectPassword:
    case QPdfDocument::Error::UnsupportedSecurityScheme: return PdfEngineError::Kind::passwordRequired;
    default: return PdfEngineError::Kind::unreadable;
    }
}

// The engine reports one rectangle per character; a highlight reads better
// as one band per line, so characters that share a line are joined.
QList<QRectF> lineFragments(const QList<QRectF>& glyphs) {
    QList<QRectF> fragments;
    for (const QRectF& glyph : glyphs) {
        if (!fragments.isEmpty()) {
            QRectF& last = fragments.last();
            const double overlap = std::min(last.bottom(), glyph.bottom()) - std::max(last.top(), glyph.top());
            const bool sameLine = overlap > 0.5 * std::min(last.height(), glyph.height());
            if (sameLine && glyph.left() >= last.left() - 0.5 * glyph.width()) {
                last = last.united(glyph);
                continue;
            }
        }
        fragments.append(glyph);
    }
    return fragments;
}

class Helper {
public:
    explicit Helper(int replies) : m_replies(replies) {}

    // Answers requests until the input ends.
    int serve() {
        QFile input;
        QFile output;
        if (!input.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered) ||
            !output.open(m_replies, QIODevice::WriteOnly | QIODevice::Unbuffered))
            return 3;
        for (;;) {
            QByteArray header;
            if (!readExactly(input, 4, header)) return 0;
            const quint32 size = frameLength(header.constData());
            if (size > kMaxFrameBytes) return 4;
            QByteArray payload;
            if (!readExactly(input, size, payload)) return 0;
            const QByteArray reply = answer(payload);
            // A page image follows its reply's head straight from its own
            // memory: copying megabytes into the reply first cost more than
            // drawing the page.
            const QImage image = std::exchange(m_pendingImage, QImage());
            const qint64 pixels = image.isNull() ? 0 : image.sizeInBytes();
            const QByteArray head = frameHeader(quint32(reply.size() + pixels)) + reply;
            if (output.write(head) != head.size()) return 0;
            if (pixels > 0 && output.write(reinterpret_cast<const char*>(image.constBits()), pixels) != pixels) return 0;
            // The memory of a page of a wide window goes back to the system
            // at once instead of staying with the helper while the reader
            // shows the page; that of smaller pages is kept for the next
            // drawing, which reusing it makes twice as fast.
            if (pixels > kKeptImageBytes) platform::returnFreedMemory();
        }
    }

private:
    static bool readExactly(QFile& input, qint64 size, QByteArray& into) {
        into.resize(size);
        qint64 done = 0;
        while (done < size) {
            const qint64 n = input.read(into.data() + done, size - done);
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }

    QByteArray answer(const QByteArray& payload) {
        QDataStream in(payload);
        stream(in);
        Request request;
        in >> request;
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        stream(out);
        try {
            if (in.status() != QDataStream::Ok) throw PdfEngineError(PdfEngineError::Kind::unreadable);
            out << quint8(0);
            run(request, out);
        } catch (const PdfEngineError& e) {
            reply.clear();
            m_pendingImage = QImage();
            QDataStream failed(&reply, QIODevice::WriteOnly);
            stream(failed);
            failed << quint8(int(e.kind()) + 1);
        } catch (...) {
            reply.clear();
            m_pendingImage = QImage();
            QDataStream failed(&reply, QIODevice::WriteOnly);
            stream(failed);
            failed << quint8(int(PdfEngineError::Kind::unreadable) + 1);
        }
        return reply;
    }

    HeldDocument& held(const Request& request) {
        auto it = m_documents.find(request.document);
        if (it != m_documents.end()) return it->second;
        auto pdf = std::make_unique<QPdfDocument>(nullptr);
        const QPdfDocument::Error error = pdf->load(request.path);
        if (error != QPdfDocument::Error::None) throw PdfEngineError(kindOfLoadError(error));
        // A local file loads at once; anything else is no document to read.
        if (pdf->status() != QPdfDocument::Status::Ready) throw PdfEngineError(PdfEngineError::Kind::unreadable);
        return m_documents.emplace(request.document, HeldDocument{std::move(pdf), nullptr}).first->second;
    }

    QPdfDocument& page(const Request& request) {
        QPdfDocument& doc = *held(request).pdf;
        if (request.page < 0 || request.page >= doc.pageCount())
            throw PdfEngineError(PdfEngineError::Kind::pageOutOfRange);
        return doc;
    }

    StructureHandle& structure(const Request& request) {
        HeldDocument& doc = held(request);
        if (!doc.structure) doc.structure = std::make_unique<StructureHandle>(request.path);
        return *doc.structure;
    }

    void run(const Request& request, QDataStream& out) {
        switch (request.operation) {
        case Operation::open: out << qint32(held(request).pdf->pageCount()); return;
        case Operation::pageSize: out << page(request).pagePointSize(request.page); return;
        case Operation::pageSizes: {
            // The pages from `page` on, `count` of them, cut at the end.
            QPdfDocument& doc = *held(request).pdf;
            if (request.page < 0 || request.count < 0 || request.page > doc.pageCount())
                throw PdfEngineError(PdfEngineError::Kind::pageOutOfRange);
            const int end = int(std::min<qint64>(doc.pageCount(), qint64(request.page) + request.count));
            QList<QSizeF> sizes;
            sizes.reserve(end - request.page);
            for (int p = request.page; p < end; ++p) sizes.append(doc.pagePointSize(p));
            out << sizes;
            return;
        }
        case Operation::render: return render(request, out);
        case Operation::pageText: out << page(request).getAllText(request.page).text(); return;
        case Operation::outline: writeOutline(out, structure(request).outline()); return;
        case Operation::findText: out << findText(request); return;
        case Operation::links: {
            page(request);
            out << structure(request).links(request.page);
            return;
        }
        case Operation::close: m_documents.erase(request.document); return;
        }
        throw PdfEngineError(PdfEngineError::Kind::unreadable);
    }

    void render(const Request& request, QDataStream& out) {
        QPdfDocument& doc = page(request);
        if (request.pixels.isEmpty()) throw PdfEngineError(PdfEngineError::Kind::renderFailed);
        QImage drawn = doc.render(request.page, request.pixels);
        if (drawn.isNull()) throw PdfEngineError(PdfEngineError::Kind::renderFailed);
        // The engine leaves the paper transparent; a page is read on white.
        // The white goes in under the drawing in place, and the conversion
        // reuses the same memory, so that a large page is never held twice.
        QPainter painter(&drawn);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.fillRect(drawn.rect(), Qt::white);
        painter.end();
        QImage image = std::move(drawn).convertToFormat(QImage::Format_RGB32);
        // Raw pixels, rows one after another (a 32-bit row has no padding):
        // no encoding to pay for on either side. serve() sends them after
        // the size written here.
        if (image.bytesPerLine() != qsizetype(image.width()) * 4) throw PdfEngineError(PdfEngineError::Kind::renderFailed);
        out << qint32(image.width()) << qint32(image.height());
        m_pendingImage = std::move(image);
    }

    QList<PdfTextMatch> findText(const Request& request) {
        QPdfDocument& doc = page(request);
        QList<PdfTextMatch> matches;
        if (request.text.isEmpty()) return matches;
        // A model made and dropped within this call: it searches the one page
        // asked for and never gets to search the rest on its own timer.
        QPdfSearchModel model(nullptr);
        model.setDocument(&doc);
        model.setSearchString(request.text);
        for (const QPdfLink& link : model.resultsOnPage(request.page)) {
            PdfTextMatch match;
            match.page = request.page;
            match.fragments = lineFragments(link.rectangles());
            for (const QRectF& fragment : std::as_const(match.fragments)) match.bounds |= fragment;
            if (!match.fragments.isEmpty()) matches.append(std::move(match));
        }
        return matches;
    }

    int m_replies;
    std::unordered_map<quint64, HeldDocument> m_documents;
    QImage m_pendingImage;  // the page image of the reply being made, sent after it
};

int run(int argc, char** argv) {
    platform::endWithParent();
    // The program it works for outlives these signals to finish what it was
    // doing (an import waiting on a page count); the helper has to as well.
    platform::ignoreQuitSignals();
    const int replies = platform::takeStandardOutput();
    if (argc >= 3) platform::limitAddressSpace(QByteArray(argv[2]).toLongLong());
    // Room for a few page images of a large window, well inside the cap.
    platform::keepFreedMemory(qint64(128) << 20);
    // Qt PDF wants an application object; it needs no screen.
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    Helper helper(replies);
    return helper.serve();
}

}  // namespace
}  // namespace qiwu::pdf_helper

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], qiwu::pdf_helper::kFlag) != 0) {
        std::fputs("qiwu-pdf reads PDFs for 栖梧, which starts it; it is not run by hand.\n", stderr);
        return 2;
    }
    return qiwu::pdf_helper::run(argc, argv);
}
