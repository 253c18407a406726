// PdfEngineError on its own: the engine and its helper program both raise it.
#include "service/pdf_engine.h"

namespace qiwu {
namespace {

// Turns an error kind into the fixed English text that the constructor passes to
// std::runtime_error, so what() describes the failure while kind() keeps the exact value.
const char* kindName(PdfEngineError::Kind kind) {
    switch (kind) {
    case PdfEngineError::Kind::fileNotFound: return "pdf file not found";
    case PdfEngineError::Kind::passwordRequired: return "pdf needs a password";
    case PdfEngineError::Kind::unreadable: return "pdf unreadable";
    case PdfEngineError::Kind::pageOutOfRange: return "pdf page out of range";
    case PdfEngineError::Kind::renderFailed: return "pdf page not rendered";
    case PdfEngineError::Kind::closed: return "pdf document closed";
    case PdfEngineError::Kind::stopped: return "pdf engine stopped";
    case PdfEngineError::Kind::timedOut: return "pdf request timed out";
    case PdfEngineError::Kind::crashed: return "pdf helper ended";
    }
    // Reached only by a value cast from outside the enumerators; without a default case, compilers
    // can warn when a new kind lacks its text.
    return "pdf engine error";
}

}  // namespace

// The base is built before m_kind is set, so the text comes from the parameter.
PdfEngineError::PdfEngineError(Kind kind) : std::runtime_error(kindName(kind)), m_kind(kind) {}

}  // namespace qiwu
