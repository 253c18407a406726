// The dialogs and the sheet of the book library page: confirming a deletion,
// editing a book, naming a category, the result of an import, and the sheet
// that manages the categories. Each returns its route; its `finished` result
// is described with it (an invalid result when dismissed).
//
// Thread: UI thread. Each is owned by the navigator once shown.
#pragma once

#include <QFuture>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

#include "model/library_book.h"

class QWidget;

namespace qiwu {
class LocalBookLibrary;
}

namespace qiwu::ui {

class Route;

namespace book_library {

// The result of `route` once it has left the stack (invalid when the route
// went without one).
QFuture<QVariant> resultOf(Route* route);

// "取消" answers false, the filled "删除" true.
Route* showConfirmDialog(const QWidget* context, const QString& title, const QString& text);

// "编辑书籍": the title (1 to 120 characters, required) and the category.
// "保存" answers a QStringList {category, title} once the form is valid.
Route* showEditBookDialog(const QWidget* context, const LibraryBook& book, const QStringList& categories);

// "新建分类" without a previous name, "分类改名" with one. "保存" answers the
// trimmed name once it is not blank, not "全部" and no other category's.
Route* showCategoryDialog(const QWidget* context, const std::optional<QString>& previousName,
                          const QStringList& categories);

// "导入结果": the text, scrollable, and "知道了".
Route* showImportResultDialog(const QWidget* context, const QString& text);

// What the category sheet asks the page to do.
struct CategoryActions {
    std::function<void()> add;
    std::function<void(const QString& name)> rename;
    std::function<void(const QString& name)> remove;
};

// "管理分类": one row per category with its number of books; "其它" is the
// default and has no buttons. The rows follow every change of the library.
Route* showCategorySheet(const QWidget* context, LocalBookLibrary& library, CategoryActions actions);

}  // namespace book_library
}  // namespace qiwu::ui
