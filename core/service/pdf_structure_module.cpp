// The entry points of the `qiwu-pdf-structure` module: the reader of
// service/pdf_structure behind functions that report a failure as a number.
#include "service/pdf_structure_module.h"

#include "service/pdf_structure.h"

#include <type_traits>

namespace {

using qiwu::PdfEngineError;

template <class F>
int answer(F&& f) {
    try {
        f();
        return 0;
    } catch (const PdfEngineError& e) {
        return int(e.kind()) + 1;
    } catch (...) {
        return int(PdfEngineError::Kind::unreadable) + 1;
    }
}

}  // namespace

extern "C" {

Q_DECL_EXPORT int qiwuPdfStructureOpen(const QString& path, qiwu::pdf_structure::StructureReader** reader) {
    *reader = nullptr;
    return answer([&] { *reader = new qiwu::pdf_structure::StructureReader(path); });
}

Q_DECL_EXPORT int qiwuPdfStructureOutline(qiwu::pdf_structure::StructureReader* reader,
                                          QList<qiwu::PdfOutlineNode>* outline) {
    return answer([&] { *outline = reader->outline(); });
}

Q_DECL_EXPORT int qiwuPdfStructureLinks(qiwu::pdf_structure::StructureReader* reader, int page,
                                        QList<qiwu::PdfLink>* links) {
    return answer([&] { *links = reader->links(page); });
}

Q_DECL_EXPORT void qiwuPdfStructureClose(qiwu::pdf_structure::StructureReader* reader) { delete reader; }

}  // extern "C"

// The helper calls these through the types it declares for them.
static_assert(std::is_same_v<decltype(&qiwuPdfStructureOpen), qiwu::pdf_structure_module::OpenReader>);
static_assert(std::is_same_v<decltype(&qiwuPdfStructureOutline), qiwu::pdf_structure_module::ReadOutline>);
static_assert(std::is_same_v<decltype(&qiwuPdfStructureLinks), qiwu::pdf_structure_module::ReadLinks>);
static_assert(std::is_same_v<decltype(&qiwuPdfStructureClose), qiwu::pdf_structure_module::CloseReader>);
