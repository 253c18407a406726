#include "service/pdf_structure.h"

#include "platform/child_process.h"

#include <QFile>
#include <QScopeGuard>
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
namespace {

// Page trees nest a few levels; a deeper one is taken to end there.
constexpr int kMaxPageTreeDepth = 256;

// A node of the page tree (a /Pages dictionary) as far as it has been read:
// the leaf pages under each of its kids, added up kid by kid only as far as
// an answer needs, and where each kid stands among them.
struct PageNode {
    QPDFObjectHandle kids;
    int kidCount = 0;
    std::vector<long long> ends;  // pages under kids 0..i together
    std::map<QPDFObjGen, int> position;  // kid → its place; made when first asked
};

}  // namespace

// The page tree is read only as far as an answer needs: a page's links find
// their page by the nodes' page counts, and a destination's page number is
// found from the page up along /Parent. Nothing reads every page object, so
// a book of a hundred thousand pages answers as quickly as a short one.
struct StructureReader::Impl {
    QFile file;  // mapped into memory while the reader lives
    const uchar* mapped = nullptr;
    QPDF pdf;
    QPDFObjectHandle root;  // the page tree's root node
    long long pageCount = 0;
    std::map<QPDFObjGen, PageNode> nodes;
    std::set<QPDFObjGen> counting;  // nodes whose pages are being counted, against cycles

    // The parts of the file read for an answer leave the helper's memory
    // with it (paging through a book would otherwise keep most of the file).
    void forgetReadPages() {
        if (mapped) platform::forgetMappedPages(mapped, file.size());
    }

    static bool isNode(QPDFObjectHandle node) { return node.isDictionary() && node.getKey("/Kids").isArray(); }

    PageNode& nodeOf(QPDFObjectHandle node) {
        auto it = nodes.find(node.getObjGen());
        if (it != nodes.end()) return it->second;
        PageNode info;
        info.kids = node.getKey("/Kids");
        info.kidCount = info.kids.getArrayNItems();
        return nodes.emplace(node.getObjGen(), std::move(info)).first->second;
    }

    // The leaf pages under a kid: 1 for a page, a node's /Count, or, where
    // that is missing, its kids' pages added up. A node met again inside
    // itself has none.
    long long pagesUnder(QPDFObjectHandle kid, int depth) {
        if (!kid.isDictionary()) return 0;
        if (!isNode(kid)) return 1;
        if (!kid.isIndirect() || depth >= kMaxPageTreeDepth) return 0;
        QPDFObjectHandle count = kid.getKey("/Count");
        if (count.isInteger() && count.getIntValue() >= 0) return count.getIntValue();
        if (!counting.insert(kid.getObjGen()).second) return 0;
        PageNode& node = nodeOf(kid);
        extend(node, node.kidCount, depth + 1);
        counting.erase(kid.getObjGen());
        return node.ends.empty() ? 0 : node.ends.back();
    }

    // Adds up the node's kids up to (not including) `kid`.
    void extend(PageNode& node, int kid, int depth) {
        while (int(node.ends.size()) < std::min(kid, node.kidCount)) {
            const long long before = node.ends.empty() ? 0 : node.ends.back();
            node.ends.push_back(before + pagesUnder(node.kids.getArrayItem(int(node.ends.size())), depth));
        }
    }

    long long pagesBefore(PageNode& node, int kid, int depth) {
        extend(node, kid, depth);
        return kid == 0 ? 0 : node.ends[std::size_t(kid) - 1];
    }

    // The page object of page `index` (from 0), or null.
    QPDFObjectHandle pageAt(long long index) {
        if (index < 0 || index >= pageCount || !isNode(root) || !root.isIndirect()) return QPDFObjectHandle::newNull();
        QPDFObjectHandle node = root;
        std::set<QPDFObjGen> path;
        for (int depth = 0; depth < kMaxPageTreeDepth && path.insert(node.getObjGen()).second; ++depth) {
            PageNode& info = nodeOf(node);
            // Kid by kid until the pages so far pass the index.
            while (int(info.ends.size()) < info.kidCount && (info.ends.empty() || info.ends.back() <= index))
                extend(info, int(info.ends.size()) + 1, depth + 1);
            const int kid = int(std::upper_bound(info.ends.begin(), info.ends.end(), index) - info.ends.begin());
            if (kid >= info.kidCount) break;
            index -= kid == 0 ? 0 : info.ends[std::size_t(kid) - 1];
            QPDFObjectHandle next = info.kids.getArrayItem(kid);
            if (!isNode(next)) return index == 0 && next.isDictionary() ? next : QPDFObjectHandle::newNull();
            if (!next.isIndirect()) break;
            node = next;
        }
        return QPDFObjectHandle::newNull();
    }

    // The page number (from 0) of a page object, or -1 when it is no page
    // of this document's tree.
    int pageOf(QPDFObjectHandle target) {
        if (target.isInteger()) {
            // Some writers put a page index where a page object belongs.
            const long long index = target.getIntValue();
            return index >= 0 && index < pageCount ? int(index) : -1;
        }
        if (!target.isIndirect() || !target.isDictionary() || isNode(target) || !root.isIndirect()) return -1;
        long long index = 0;
        QPDFObjectHandle node = target;
        std::set<QPDFObjGen> path{target.getObjGen()};
        for (int depth = 0; depth < kMaxPageTreeDepth; ++depth) {
            if (node.getObjGen() == root.getObjGen()) return index < pageCount ? int(index) : -1;
            QPDFObjectHandle parent = node.getKey("/Parent");
            if (!parent.isIndirect() || !isNode(parent) || !path.insert(parent.getObjGen()).second) return -1;
            PageNode& info = nodeOf(parent);
            if (info.position.empty()) {
                for (int i = 0; i < info.kidCount; ++i) {
                    QPDFObjectHandle kid = info.kids.getArrayItem(i);
                    if (kid.isIndirect()) info.position.emplace(kid.getObjGen(), i);  // the first place counts
                }
            }
            const auto at = info.position.find(node.getObjGen());
            if (at == info.position.end()) return -1;
            index += pagesBefore(info, at->second, depth + 1);
            node = parent;
        }
        return -1;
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
        // Read from the file mapped into memory: qpdf reading the file
        // itself pays a seek and a read for every object it parses. Where
        // the file cannot be mapped (too large for the helper's cap), qpdf
        // reads it.
        d->file.setFileName(path);
        if (d->file.open(QIODevice::ReadOnly) && d->file.size() > 0) d->mapped = d->file.map(0, d->file.size());
        const QByteArray name = QFile::encodeName(path);
        if (d->mapped)
            d->pdf.processMemoryFile(name.constData(), reinterpret_cast<const char*>(d->mapped),
                                     size_t(d->file.size()));
        else
            d->pdf.processFile(name.constData());
        d->root = d->pdf.getRoot().getKey("/Pages");
        d->pageCount = d->pagesUnder(d->root, 0);
        d->forgetReadPages();
        return 0;
    });
}

StructureReader::~StructureReader() = default;

QList<PdfOutlineNode> StructureReader::outline() {
    const auto forget = qScopeGuard([this] { d->forgetReadPages(); });
    return guarded([&] {
        QPDFObjectHandle outlines = d->pdf.getRoot().getKey("/Outlines");
        if (!outlines.isDictionary()) return QList<PdfOutlineNode>();
        Impl::Walk walk;
        if (outlines.isIndirect()) walk.seen.insert(outlines.getObjGen());
        return d->level(outlines.getKey("/First"), 0, walk);
    });
}

QList<PdfLink> StructureReader::links(int page) {
    const auto forget = qScopeGuard([this] { d->forgetReadPages(); });
    return guarded([&] {
        if (page < 0 || page >= d->pageCount) throw PdfEngineError(PdfEngineError::Kind::pageOutOfRange);
        QPDFObjectHandle pageObject = d->pageAt(page);
        if (!pageObject.isDictionary()) return QList<PdfLink>();
        QPDFPageObjectHelper helper(pageObject);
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
        QPDFObjectHandle annots = pageObject.getKey("/Annots");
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
