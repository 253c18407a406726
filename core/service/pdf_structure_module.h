// The outline and link reader (service/pdf_structure) as a module of its own,
// `qiwu-pdf-structure` beside the helper program: qpdf and the libraries it
// brings (a TLS library among them) are loaded only when a document's
// outline or links are first asked for, so that a book's first page is drawn
// without waiting for them. What crosses between the helper and the module
// is these four functions; a failure crosses as a PdfEngineError kind + 1
// (0 for none), never as an exception.
//
// Thread: the helper's one thread; a reader is used by one thread.
#pragma once

#include "service/pdf_engine.h"

#include <QList>
#include <QString>

namespace qiwu::pdf_structure {
class StructureReader;
}

namespace qiwu::pdf_structure_module {

// The module's file name, without the system's prefix and suffix for
// modules.
inline constexpr char kModuleName[] = "qiwu-pdf-structure";

// Makes a reader of the file at `path` into `*reader` (owned by the caller,
// given back with CloseReader).
using OpenReader = int (*)(const QString& path, pdf_structure::StructureReader** reader);
using ReadOutline = int (*)(pdf_structure::StructureReader* reader, QList<PdfOutlineNode>* outline);
using ReadLinks = int (*)(pdf_structure::StructureReader* reader, int page, QList<PdfLink>* links);
using CloseReader = void (*)(pdf_structure::StructureReader* reader);

inline constexpr char kOpenReader[] = "qiwuPdfStructureOpen";
inline constexpr char kReadOutline[] = "qiwuPdfStructureOutline";
inline constexpr char kReadLinks[] = "qiwuPdfStructureLinks";
inline constexpr char kCloseReader[] = "qiwuPdfStructureClose";

}  // namespace qiwu::pdf_structure_module
