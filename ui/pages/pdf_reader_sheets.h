// What the PDF reader opens over itself: the dialog that asks for a page
// number, and the sheet with the document's outline.
//
// Thread: UI thread. Each is owned by the navigator once shown.
#pragma once

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "service/pdf_engine.h"

class QListWidget;

namespace qiwu::ui {

class AlertDialog;
class OutlinedTextField;
class Route;

namespace pdf_reader {

// The page number typed into the dialog when it is a whole number from 1 to
// `pageCount`; none otherwise.
std::optional<int> parsePageNumber(const QString& text, int pageCount);

// "跳转到页码": a field with the current page; "跳转" (or Enter) closes it
// with the page number as an int once the field holds a valid one, "取消"
// without a result. Returns its route, or none without a navigator.
Route* showPageNumberDialog(const QWidget* context, int currentPage, int pageCount);

// One row of the outline sheet: the outline read depth first, parents before
// their children.
struct OutlineRow {
    QString title;
    int page = -1;  // from 0; -1 without a destination
    int depth = 0;  // 0 at the top level
};
QList<OutlineRow> flattenOutline(const QList<PdfOutlineNode>& outline);

// The sheet "目录" over the lower 65 % of the window: one row per entry, or,
// without rows, why there are none. A tap on a row with a destination
// closes the sheet and calls `goTo` with its page (from 0).
Route* showOutlineSheet(const QWidget* context, const QList<PdfOutlineNode>& outline, bool readFailed,
                        std::function<void(int page)> goTo);

}  // namespace pdf_reader
}  // namespace qiwu::ui
