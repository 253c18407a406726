/*
 * Pairs each way a library operation can be refused with a kind that code can branch on and a
 * fixed Chinese sentence. The factories return the exception by value instead of throwing it, so
 * the throw stands at the call site. File failures take a separate route: LibraryFileError turns
 * its step into an English phrase for what() and has no sentence for the user.
 */
#include "service/library_errors.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

using Kind = LibraryException::Kind;

// The switch has no default on purpose of coverage: a compiler that checks enum switches can then
// report a new Step that lacks a phrase.
const char* fileStepName(LibraryFileError::Step step) {
    switch (step) {
    case LibraryFileError::Step::createFolder: return "library folder not created";
    case LibraryFileError::Step::read: return "library file not read";
    case LibraryFileError::Step::write: return "library file not written";
    case LibraryFileError::Step::flush: return "library file not flushed";
    case LibraryFileError::Step::rename: return "library file not renamed";
    case LibraryFileError::Step::copy: return "library copy failed";
    case LibraryFileError::Step::remove: return "library file not removed";
    case LibraryFileError::Step::list: return "library folder not listed";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return "library file error";
}

}  // namespace

// what() names only the kind: exception texts reach logs, the sentence is
// for the user alone.
LibraryException::LibraryException(Kind kind, QString message)
    : std::runtime_error("library error"), m_kind(kind), m_message(std::move(message)) {}

// The braces build the result through the two-argument constructor, which works because that
// constructor is not explicit.
LibraryException LibraryException::unknownFormat() {
    return {Kind::unknownFormat, u"书库格式无法识别，请更新 App 后重试"_s};
}
LibraryException LibraryException::notPdfName() { return {Kind::notPdfName, u"请选择 PDF 文件"_s}; }
LibraryException LibraryException::categoryMissing() { return {Kind::categoryMissing, u"分类不存在"_s}; }
LibraryException LibraryException::notPdfFile() { return {Kind::notPdfFile, u"文件不是有效的 PDF"_s}; }
LibraryException LibraryException::noPages() { return {Kind::noPages, u"PDF 没有可阅读的页面"_s}; }
LibraryException LibraryException::unreadablePdf() {
    return {Kind::unreadablePdf, u"无法读取 PDF，请确认文件未损坏且无需密码"_s};
}
// Unlike unreadablePdf, this sentence asks for a retry first, since a read that was cut off may
// succeed the next time.
LibraryException LibraryException::pdfReadCutOff() {
    return {Kind::pdfReadCutOff, u"PDF 暂时无法读取，请重试；若多次失败，请确认文件未损坏"_s};
}
// Limits stand in the sentences as plain text, so a limit changed where it is checked must be
// changed here too.
LibraryException LibraryException::invalidTitle() { return {Kind::invalidTitle, u"书名需为 1–120 个字"_s}; }
LibraryException LibraryException::invalidCategoryName() {
    return {Kind::invalidCategoryName, u"分类需为 1–20 个字，不能使用“全部”"_s};
}
LibraryException LibraryException::defaultCategoryRenamed() {
    return {Kind::defaultCategoryRenamed, u"默认分类不能改名"_s};
}
LibraryException LibraryException::categoryNameTaken() { return {Kind::categoryNameTaken, u"已有同名分类"_s}; }
LibraryException LibraryException::defaultCategoryDeleted() {
    return {Kind::defaultCategoryDeleted, u"默认分类不能删除"_s};
}
LibraryException LibraryException::pageCountMismatch() {
    return {Kind::pageCountMismatch, u"PDF 页数与书库记录不一致，请重新导入"_s};
}
LibraryException LibraryException::textUnreadable() {
    return {Kind::textUnreadable, u"PDF 文字暂时无法读取，请重试或重新导入原文件"_s};
}
LibraryException LibraryException::textTimedOut() {
    return {Kind::textTimedOut, u"PDF 查阅用时较长，请缩小页码范围后重试"_s};
}
LibraryException LibraryException::notLocalFile() {
    return {Kind::notLocalFile, u"无法访问文件，请先下载到本机再导入"_s};
}
LibraryException LibraryException::bookMissing() { return {Kind::bookMissing, u"该书籍不存在或已删除"_s}; }
LibraryException LibraryException::listBounds() {
    return {Kind::listBounds, u"每次可查询 1–50 本书，起始位置不能为负数"_s};
}
LibraryException LibraryException::sourceChanged() {
    return {Kind::sourceChanged, u"来源对应的 PDF 已变化，请重新搜索"_s};
}
// The upper bound is filled in at run time: a pageCount of 12 gives "请输入 1–12 之间的页码".
LibraryException LibraryException::pageOutOfRange(int pageCount) {
    return {Kind::pageOutOfRange, u"请输入 1–"_s + QString::number(pageCount) + u" 之间的页码"_s};
}
LibraryException LibraryException::fileMissing() { return {Kind::fileMissing, u"PDF 文件不存在，请重新导入"_s}; }
LibraryException LibraryException::readRange() { return {Kind::readRange, u"每次可查阅连续 1–3 页"_s}; }
LibraryException LibraryException::searchBounds() {
    return {Kind::searchBounds, u"请输入 1–120 字的关键词，每次最多检索 80 页、返回 6 页"_s};
}

// A handler for this type must stand before one for LibraryException, or the base handler takes it
// and the book is out of reach. Catching the base by value would cut the book off.
DuplicateBookException::DuplicateBookException(LibraryBook book)
    : LibraryException(Kind::duplicate, u"这份 PDF 已在书库中"_s), m_book(std::move(book)) {}

QString LibraryNotLoadedError::message() { return u"书库尚未加载"_s; }

// The phrase and the stored step come from the same argument, so what() and step() agree.
LibraryFileError::LibraryFileError(Step step) : std::runtime_error(fileStepName(step)), m_step(step) {}

}  // namespace qiwu
