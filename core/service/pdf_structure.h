// The structure of a PDF that Qt PDF does not give safely: the outline
// (bookmarks) and each page's link annotations, read with qpdf. A hostile
// file can make an outline that refers back to itself or nests a hundred
// thousand levels deep, so the outline is walked here entry by entry along
// /First and /Next with a set of the entries already seen, a depth limit and
// a limit on the number of entries, never by recursion over the file's own
// nesting.
//
// Used inside the PDF engine's helper process only (qpdf on hostile input
// can be slow; there it runs under the engine's deadline and memory cap).
// Thread: one reader on one thread.
#pragma once

#include "service/pdf_engine.h"

#include <QList>
#include <QString>
#include <memory>

namespace qiwu::pdf_structure {

// Entries deeper than this are left out (with their children); real books
// nest a handful of levels.
inline constexpr int kMaxOutlineDepth = 64;
// The outline ends after this many entries.
inline constexpr int kMaxOutlineEntries = 10'000;
// The links of a page end after this many.
inline constexpr int kMaxLinksPerPage = 1'000;

class StructureReader {
public:
    // Reads the file's table of objects; the objects themselves are read as
    // an answer needs them (never every page). Throws PdfEngineError
    // unreadable when qpdf cannot read it, passwordRequired when it is
    // locked.
    explicit StructureReader(const QString& path);
    ~StructureReader();
    StructureReader(const StructureReader&) = delete;
    StructureReader& operator=(const StructureReader&) = delete;

    // The outline, top-level entries first; empty when there is none.
    QList<PdfOutlineNode> outline();
    // The link annotations of the page (from 0), in the file's order: their
    // areas in points from the top-left corner of the page as shown (crop
    // box and rotation applied), with the page an internal link leads to or
    // the address of a web link. Links that lead elsewhere are left out.
    QList<PdfLink> links(int page);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace qiwu::pdf_structure
