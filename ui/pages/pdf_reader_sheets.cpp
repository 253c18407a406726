/*
 * Builds the two surfaces the reader lays over its pages and hands them to the navigator as
 * routes. The dialog passes its text through parsePageNumber and finishes with an int once that
 * succeeds. The outline tree is flattened into rows first; their page and depth travel as item
 * data, which the delegate reads to paint and the click handler reads to jump. Page numbers count
 * from 1 in the dialog but from 0 in the outline, so the delegate adds 1 for display while the
 * callback gets the raw value.
 */
#include "pages/pdf_reader_sheets.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "components/alert_dialog.h"
#include "components/bottom_sheet.h"
#include "components/navigator.h"
#include "components/outlined_text_field.h"
#include "components/plain_tool_tip.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui::pdf_reader {
namespace {

constexpr double kOutlineShare = 0.65;
constexpr int kRowHeight = 48;
constexpr int kIndent = 16;
// Deeper entries share the indent of level 5, which keeps room for their titles in a narrow sheet.
constexpr int kMaxIndentSteps = 5;
constexpr int kPageRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;

// Asks for a page and stays open until the text parses or the user cancels. Enter and the jump
// button both go through submit(), so neither can return an unchecked number.
class PageNumberDialog : public AlertDialog {
public:
    PageNumberDialog(int currentPage, int pageCount) : AlertDialog(u"跳转到页码"_s, nullptr), m_pageCount(pageCount) {
        setObjectName(u"pageNumberDialog"_s);
        m_field = new OutlinedTextField(this);
        m_field->setObjectName(u"pageNumberField"_s);
        m_field->setLabelText(u"页码（1–%1）"_s.arg(pageCount));
        m_field->setText(QString::number(currentPage));
        // Keeps out anything but digits while typing, yet lets through an empty field, "0" and
        // numbers past the last page. The range is therefore checked in submit().
        m_field->lineEdit()->setValidator(
            new QRegularExpressionValidator(QRegularExpression(u"[0-9]*"_s), m_field->lineEdit()));
        m_field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
        // The cast is unchecked and holds only while AlertDialog's layout is a QVBoxLayout. Index
        // 1 puts the field right after the layout's first item.
        static_cast<QVBoxLayout*>(layout())->insertWidget(1, m_field);
        addAction(u"取消"_s, QVariant())->setObjectName(u"pageNumberCancel"_s);
        // Unlike the cancel action, this button is given no result: submit() decides whether the
        // dialog closes.
        QPushButton* jump = addButton(u"跳转"_s);
        jump->setObjectName(u"pageNumberJump"_s);
        connect(jump, &QPushButton::clicked, this, [this] { submit(); });
        connect(m_field->lineEdit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    }

protected:
    void showEvent(QShowEvent* event) override {
        AlertDialog::showEvent(event);
        m_field->lineEdit()->setFocus(Qt::OtherFocusReason);
        // With the current page selected, the first digit typed replaces it instead of being added
        // to it.
        m_field->lineEdit()->selectAll();
    }

private:
    void submit() {
        const std::optional<int> page = parsePageNumber(m_field->text(), m_pageCount);
        if (!page) {
            m_field->setErrorText(u"请输入 1–%1 之间的页码"_s.arg(m_pageCount));
            return;
        }
        m_field->lineEdit()->clearFocus();
        finish(*page);
    }

    int m_pageCount;
    OutlinedTextField* m_field;
};

// Draws an outline row: the title indented by its depth, the page number at
// the end.
class OutlineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height depends on neither title nor depth, which is what setUniformItemSizes(true) on
    // the list relies on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), kRowHeight};
    }

    // Paints the whole row without calling the base class, so hover and focus have to be drawn
    // here. The number comes before the title because its width decides how much room the title
    // gets.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Theme& theme = Theme::current();
        const ColorScheme& c = theme.colors();
        p->save();
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus))
            p->fillRect(option.rect, withOpacity(c.onSurface, 0.08));
        const int depth = std::clamp(index.data(kDepthRole).toInt(), 0, kMaxIndentSteps);
        const int page = index.data(kPageRole).toInt();
        // The left edge moves 16 px per level after a first 16: depth 0 starts at 16, depth 2 at
        // 48, depth 5 and beyond at 96. The right margin stays 16, so the numbers line up.
        const QRect inner = option.rect.adjusted(kIndent + kIndent * depth, 0, -kIndent, 0);
        QString number;
        int numberWidth = 0;
        p->setFont(theme.font(TextRole::bodyMedium));
        // An entry without a destination (-1) shows no number and leaves numberWidth at 0, so its
        // title may use the full width.
        if (page >= 0) {
            number = QString::number(page + 1);
            numberWidth = p->fontMetrics().horizontalAdvance(number) + metrics::kSpaceLg;
            p->setPen(c.onSurfaceVariant);
            p->drawText(inner, Qt::AlignVCenter | Qt::AlignRight, number);
        }
        // Must be set before the title is elided below, since elidedText measures with the
        // painter's current font.
        p->setFont(theme.font(TextRole::bodyLarge));
        p->setPen(c.onSurface);
        const QRect titleBox = inner.adjusted(0, 0, -numberWidth, 0);
        p->drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft,
                    p->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                titleBox.width()));
        p->restore();
    }
};

// Appends a node before its children, so a parent always precedes its subtree. For A with child B,
// followed by C, the rows are A at depth 0, B at 1 and C at 0.
void flattenInto(QList<OutlineRow>& rows, const QList<PdfOutlineNode>& nodes, int depth) {
    for (const PdfOutlineNode& node : nodes) {
        rows.append({node.title, node.page, depth});
        flattenInto(rows, node.children, depth + 1);
    }
}

}  // namespace

// With 120 pages, "7" and "007" give 7, while "", "0", "121" and a number too large for int give
// none. With a page count of 0 nothing is accepted.
std::optional<int> parsePageNumber(const QString& text, int pageCount) {
    bool ok = false;
    const int page = text.toInt(&ok);
    if (!ok || page < 1 || page > pageCount) return std::nullopt;
    return page;
}

Route* showPageNumberDialog(const QWidget* context, int currentPage, int pageCount) {
    return showAlertDialog(context, new PageNumberDialog(currentPage, pageCount), u"/pdf-reader/page"_s);
}

QList<OutlineRow> flattenOutline(const QList<PdfOutlineNode>& outline) {
    QList<OutlineRow> rows;
    flattenInto(rows, outline, 0);
    return rows;
}

Route* showOutlineSheet(const QWidget* context, const QList<PdfOutlineNode>& outline, bool readFailed,
                        std::function<void(int page)> goTo) {
    const Theme& theme = Theme::current();
    auto* sheet = new BottomSheet(kOutlineShare);
    sheet->setObjectName(u"outlineSheet"_s);
    auto* heading = new QLabel(u"目录"_s, sheet);
    heading->setObjectName(u"outlineHeading"_s);
    heading->setFont(theme.font(TextRole::titleMedium));
    heading->setContentsMargins(kIndent, 0, kIndent, 0);
    heading->setFixedHeight(56);
    sheet->contentLayout()->addWidget(heading);

    const QList<OutlineRow> rows = flattenOutline(outline);
    // readFailed only chooses the wording of the empty sheet; when there are rows they are listed
    // whatever its value. goTo is not used on this path.
    if (rows.isEmpty()) {
        auto* empty = new QLabel(readFailed ? u"目录暂时无法读取，可使用跳页继续阅读"_s : u"这份 PDF 没有内置目录"_s, sheet);
        empty->setObjectName(u"outlineEmpty"_s);
        empty->setFont(theme.font(TextRole::bodyMedium));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setContentsMargins(metrics::kSpaceXl, 0, metrics::kSpaceXl, 0);
        sheet->contentLayout()->addWidget(empty, 1);
        return showBottomSheet(context, sheet, u"/pdf-reader/outline"_s);
    }

    auto* list = new QListWidget(sheet);
    list->setObjectName(u"outlineList"_s);
    list->setFrameShape(QFrame::NoFrame);
    // The view does not take ownership of a delegate, so the list is made its parent.
    list->setItemDelegate(new OutlineDelegate(list));
    list->setUniformItemSizes(true);
    list->setMouseTracking(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    for (const OutlineRow& row : rows) {
        // Passing the list to the constructor appends the item and gives the list ownership, so
        // rows keep the order of flattenOutline.
        auto* item = new QListWidgetItem(row.title, list);
        item->setData(kPageRole, row.page);
        item->setData(kDepthRole, row.depth);
        item->setToolTip(plainToolTip(row.title));  // outline titles come from the PDF
    }
    // A click may also activate the item: only the first of the two counts.
    auto open = [sheet, goTo = std::move(goTo), done = std::make_shared<bool>(false)](QListWidgetItem* item) {
        const int page = item->data(kPageRole).toInt();
        // Checked before the flag is set, so a tap on a row without a destination leaves the sheet
        // open and the other rows usable.
        if (page < 0 || *done) return;  // an entry that leads nowhere
        *done = true;
        sheet->close();
        if (goTo) goTo(page);
    };
    // Each connection holds its own copy of the handler, but the copies share one flag through the
    // shared_ptr; a plain bool would let a click that also activates jump twice. With the sheet as
    // context, the connections end when it is destroyed.
    QObject::connect(list, &QListWidget::itemClicked, sheet, open);
    QObject::connect(list, &QListWidget::itemActivated, sheet, open);
    sheet->contentLayout()->addWidget(list, 1);
    return showBottomSheet(context, sheet, u"/pdf-reader/outline"_s);
}

}  // namespace qiwu::ui::pdf_reader
