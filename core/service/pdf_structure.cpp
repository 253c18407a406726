#include "service/pdf_structure.h"

#include <QFile>
// This code uses none of qpdf's older pointer type; 0 keeps its headers as
// they are and silences their reminder about it.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 0
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <algorithm>
#include <map>
#include <set>

namespace qiwu::pdf_structure {

struct StructureReader::Impl {
    QPDF pdf;
    std::vector<QPDFObjectHandle> pages;
    std::map<QPDFObjGen, int> pageNumbers;

    int pageOf(QPDFObjectHandle target) {
        if (target.isInteger()) {
            // Some writers put a page index where a page object belongs.
            const long long index = target.getIntValue();
            return index >= 0 && index < qint64(pages.size()) ? int(index) : -1;
        }
        if (!target.isIndirect()) return -1;
        const auto it = pageNumbers.find(target.getObjGen());
        return it == pageNumbers.end() ? -1 : it->second;
    }

    // A named destination: the document's name tree of destinations, or the
    // older /Dests dictionary. The value is an array or a dictionary with
    // /D; a name that leads to another name leads nowhere.
    QPDFObjectHandle named(QPDFObjectHandle name) {
        QPDFObjectHandle root = pdf.getRoot();
        QPDFObjectHandle found;
        if (name.isString()) {
            QPDFObjectHandle names = root.getKey("/Names");
            QPDFObjectHandle tree = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
            if (tree.isDictionary()) {
                QPDFNameTreeObjectHelper helper(tree, pdf, false);
                QPDFObjectHandle value;
                if (helper.findObject(name.getUTF8Value(), value)) found = value;
            }
        }
        if (!found.isInitialized() || found.isNull()) {
            QPDFObjectHandle dests = root.getKey("/Dests");
            if (dests.isDictionary()) {
                const std::string key = name.isName() ? name.getName() : "/" + name.getUTF8Value();
                if (dests.hasKey(key)) found = dests.getKey(key);
            }
        }
        if (!found.isInitialized()) return QPDFObjectHandle::newNull();
        if (found.isDictionary()) found = found.getKey("/D");
        return found;
    }

    // The page (from 0) a destination leads to, or -1.
    int destinationPage(QPDFObjectHandle dest) {
        if (dest.isName() || dest.isString()) dest = named(dest);
        if (!dest.isArray() || dest.getArrayNItems() < 1) return -1;
        return pageOf(dest.getArrayItem(0));
    }

    // An outline entry's or a link's destination: /Dest, or a GoTo action.
    int targetPage(QPDFObjectHandle item) {
        QPDFObjectHandle dest = item.getKey("/Dest");
        if (dest.isNull()) {
            QPDFObjectHandle action = item.getKey("/A");
            if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) dest = action.getKey("/D");
        }
        return dest.isNull() ? -1 : destinationPage(dest);
    }

    struct Walk {
        std::set<QPDFObjGen> seen;
        int entries = 0;
    };

    // The entries of one level, along /Next. The recursion into children is
    // bounded by kMaxOutlineDepth, whatever the file nests.
    QList<PdfOutlineNode> level(QPDFObjectHandle entry, int depth, Walk& walk) {
        QList<PdfOutlineNode> nodes;
        while (entry.isDictionary() && walk.entries < kMaxOutlineEntries) {
            // An entry met before closes a cycle (a /Next or /First back to
            // an earlier entry): the walk stops there.
            if (entry.isIndirect() && !walk.seen.insert(entry.getObjGen()).second) break;
            ++walk.entries;
            PdfOutlineNode node;
            QPDFObjectHandle title = entry.getKey("/Title");
            if (title.isString()) node.title = QString::fromStdString(title.getUTF8Value());
            node.page = targetPage(entry);
            if (depth + 1 < kMaxOutlineDepth) node.children = level(entry.getKey("/First"), depth + 1, walk);
            nodes.append(std::move(node));
            entry = entry.getKey("/Next");
        }
        return nodes;
    }
};

namespace {

template <class F>
auto guarded(F work) -> decltype(work()) {
    try {
        return work();
    } catch (const PdfEngineError&) {
        throw;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) throw PdfEngineError(PdfEngineError::Kind::passwordRequired);
        throw PdfEngineError(PdfEngineError::Kind::unreadable);
    } catch (const std::exception&) {
        throw PdfEngineError(PdfEngineError::Kind::unreadable);
    }
}

// A box of the page's own coordinates: x0 < x1, y0 < y1.
struct Box {
    double x0 = 0, y0 = 0, x1 = 612, y1 = 792;
};

Box boxOf(QPDFObjectHandle rect, Box fallback) {
    if (!rect.isRectangle()) return fallback;
    const QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
    Box box{std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
    return box.x1 > box.x0 && box.y1 > box.y0 ? box : fallback;
}

}  // namespace

StructureReader::StructureReader(const QString& path) : d(std::make_unique<Impl>()) {
    guarded([&] {
        d->pdf.setSuppressWarnings(true);
        d->pdf.processFile(QFile::encodeName(path).constData());
        d->pages = d->pdf.getAllPages();
        for (std::size_t i = 0; i < d->pages.size(); ++i) d->pageNumbers.emplace(d->pages[i].getObjGen(), int(i));
        return 0;
    });
}

StructureReader::~StructureReader() = default;

QList<PdfOutlineNode> StructureReader::outline() {
    return guarded([&] {
        QPDFObjectHandle outlines = d->pdf.getRoot().getKey("/Outlines");
        if (!outlines.isDictionary()) return QList<PdfOutlineNode>();
        Impl::Walk walk;
        if (outlines.isIndirect()) walk.seen.insert(outlines.getObjGen());
        return d->level(outlines.getKey("/First"), 0, walk);
    });
}

QList<PdfLink> StructureReader::links(int page) {
    return guarded([&] {
        if (page < 0 || page >= int(d->pages.size())) throw PdfEngineError(PdfEngineError::Kind::pageOutOfRange);
        QPDFPageObjectHelper helper(d->pages[std::size_t(page)]);
        const Box media = boxOf(helper.getAttribute("/MediaBox", false), Box{});
        const Box crop = boxOf(helper.getAttribute("/CropBox", false), media);
        QPDFObjectHandle rotateValue = helper.getAttribute("/Rotate", false);
        const int rotate = rotateValue.isInteger() ? int(((rotateValue.getIntValue() % 360) + 360) % 360) : 0;
        const double width = crop.x1 - crop.x0;
        const double height = crop.y1 - crop.y0;
        // A point of the page's space as seen on screen: from the crop box's
        // top-left corner, turned clockwise by the page's rotation.
        auto shown = [&](double x, double y) {
            const double u = x - crop.x0;
            const double v = y - crop.y0;
            switch (rotate) {
            case 90: return QPointF(v, u);
            case 180: return QPointF(width - u, v);
            case 270: return QPointF(height - v, width - u);
            default: return QPointF(u, height - v);
            }
        };

        QList<PdfLink> links;
        QPDFObjectHandle annots = d->pages[std::size_t(page)].getKey("/Annots");
        if (!annots.isArray()) return links;
        const int count = annots.getArrayNItems();
        for (int i = 0; i < count && links.size() < kMaxLinksPerPage; ++i) {
            QPDFObjectHandle annot = annots.getArrayItem(i);
            if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Link")) continue;
            QPDFObjectHandle rect = annot.getKey("/Rect");
            if (!rect.isRectangle()) continue;
            const QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
            PdfLink link;
            link.area = QRectF(shown(r.llx, r.lly), shown(r.urx, r.ury)).normalized();
            link.page = d->targetPage(annot);
            if (link.page < 0) {
                QPDFObjectHandle action = annot.getKey("/A");
                if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI")) {
                    QPDFObjectHandle uri = action.getKey("/URI");
                    if (uri.isString()) link.uri = QString::fromStdString(uri.getUTF8Value());
                }
            }
            if (link.page >= 0 || !link.uri.isEmpty()) links.append(std::move(link));
        }
        return links;
    });
}

}  // namespace qiwu::pdf_structure
