/*
 * Builds the dialogs and the category sheet of the library page and hands back the route each was
 * shown on. Both forms check their input when saved and finish only with an answer that passed, so
 * a caller takes the result from the route's finished signal or, in a coroutine, from resultOf.
 * The dialogs change no data themselves; that is left to the caller. The category sheet stays open
 * while it passes clicks to the caller's functions, and it rebuilds its rows whenever the library
 * reports a change.
 */
#include "pages/book_library_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "components/alert_dialog.h"
#include "components/bottom_sheet.h"
#include "components/button_variant.h"
#include "components/icon_button.h"
#include "components/navigator.h"
#include "components/outlined_text_field.h"
#include "components/theme.h"
#include "service/library_folder.h"
#include "service/local_book_library.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui::book_library {
namespace {

// Bounds the trimmed length of a title the user has edited. A stored title that was left alone may
// be longer.
constexpr int kTitleLimit = 120;
constexpr int kCategoryLimit = 20;
constexpr double kCategorySheetShare = 0.6;
constexpr int kResultMaxHeight = 360;

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::current().font(TextRole::bodySmall));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Focuses the dialog's first field once it is on screen.
class FormDialog : public AlertDialog {
public:
    FormDialog(const QString& title, QWidget* content, OutlinedTextField* first)
        : AlertDialog(title, content), m_first(first) {}

protected:
    void showEvent(QShowEvent* event) override {
        AlertDialog::showEvent(event);
        m_first->lineEdit()->setFocus(Qt::OtherFocusReason);
    }

private:
    // Must not be null. It is the dialog's content or sits inside it, so it is not deleted here.
    OutlinedTextField* m_first;
};

// A scrollable text as high as it needs up to a limit, so a short result
// takes little room and a long one scrolls.
class FittedScroll : public QScrollArea {
public:
    explicit FittedScroll(QWidget* content) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setWidget(content);
        content->setAutoFillBackground(false);  // setWidget turned it on
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // Measures the text at the width left beside a vertical scroll bar, whether or not the bar
    // will show, so the text still fits once it appears. With a bar of 16, a width of 320 measures
    // the text at 304; a text needing 500 then gives 360, one needing 80 gives 80. The lower bound
    // of 1 keeps a very narrow width from going to zero or below.
    int heightForWidth(int width) const override {
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        return std::min(widget()->heightForWidth(std::max(1, width - bar)), kResultMaxHeight);
    }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }
    // A short text asks for no more than it needs, a long one for 96 at least: a height of 40
    // gives 40, one of 300 gives 96.
    QSize minimumSizeHint() const override { return {120, std::min(heightForWidth(320), 96)}; }
};

class CategorySheet : public BottomSheet {
public:
    // The library is kept by reference and must outlive the sheet. The actions are moved in and
    // may be empty, which is why each click tests its function before calling it: calling an empty
    // std::function throws.
    CategorySheet(LocalBookLibrary& library, CategoryActions actions)
        : BottomSheet(kCategorySheetShare), m_library(library), m_actions(std::move(actions)) {
        setObjectName(u"categorySheet"_s);
        auto* header = new QWidget(this);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(metrics::kSpaceXl, 0, metrics::kSpaceLg, metrics::kSpaceSm);
        auto* title = new QLabel(u"管理分类"_s, header);
        title->setFont(Theme::current().font(TextRole::titleLarge));
        row->addWidget(title, 1);
        QPushButton* add = makeButton(u"新建"_s, ButtonVariant::text, header);
        add->setObjectName(u"categorySheetAdd"_s);
        add->setIcon(materialIcon(MaterialIcon::add));
        connect(add, &QPushButton::clicked, this, [this] {
            if (m_actions.add) m_actions.add();
        });
        row->addWidget(add);
        contentLayout()->addWidget(header);

        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto* body = new QWidget;
        m_rows = new QVBoxLayout(body);
        m_rows->setContentsMargins(0, 0, 0, metrics::kSpaceLg);
        m_rows->setSpacing(0);
        // The stretch stays the last item of the layout. It pushes the rows to the top, and
        // rebuild counts on it being there.
        m_rows->addStretch(1);
        scroll->setWidget(body);
        body->setAutoFillBackground(false);  // setWidget turned it on
        contentLayout()->addWidget(scroll, 1);

        connect(&m_library, &LocalBookLibrary::changed, this, &CategorySheet::rebuild);
        rebuild();
    }

private:
    // Throws away all rows and makes them anew from the library. The loop stops at one item, the
    // trailing stretch. A taken layout item no longer belongs to the layout and is deleted here,
    // but its widget is a separate object: it is hidden at once and deleted later from the event
    // loop, so the old rows do not show among the new ones.
    void rebuild() {
        while (m_rows->count() > 1) {
            QLayoutItem* item = m_rows->takeAt(0);
            if (QWidget* w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        const QList<LibraryBook> books = m_library.books();
        const QStringList categories = m_library.categories();
        // Row i goes in at position i, which keeps the library's order and leaves the stretch
        // behind the last row.
        for (int i = 0; i < categories.size(); ++i) m_rows->insertWidget(i, makeRow(categories[i], books));
    }

    // Builds one row without a parent; inserting it into the layout gives it one. The books are
    // passed in so that one copy of the list serves the counts of all rows.
    QWidget* makeRow(const QString& name, const QList<LibraryBook>& books) {
        const Theme& theme = Theme::current();
        auto* row = new QWidget;
        row->setObjectName(u"categoryRow"_s);
        row->setProperty("category", name);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(metrics::kSpaceXl, metrics::kSpaceSm, metrics::kSpaceLg, metrics::kSpaceSm);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* label = new QLabel(name, row);
        label->setObjectName(u"categoryName"_s);
        label->setTextFormat(Qt::PlainText);  // a name is shown as typed, never as markup
        label->setFont(theme.font(TextRole::bodyLarge));
        text->addWidget(label);
        const auto count = std::count_if(books.cbegin(), books.cend(),
                                         [&name](const LibraryBook& b) { return b.category == name; });
        auto* number = new QLabel(u"%1 本"_s.arg(count), row);
        number->setObjectName(u"categoryCount"_s);
        number->setFont(theme.font(TextRole::bodyMedium));
        number->setForegroundRole(QPalette::PlaceholderText);
        text->addWidget(number);
        layout->addLayout(text, 1);
        // The default category gets a label in place of the two buttons, so it can be neither
        // renamed nor deleted from here.
        if (name == library_folder::kDefaultCategory) {
            auto* fixed = new QLabel(u"默认分类"_s, row);
            fixed->setObjectName(u"categoryDefault"_s);
            fixed->setFont(theme.font(TextRole::labelMedium));
            fixed->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(fixed);
            return row;
        }
        auto* rename = new IconButton(MaterialIcon::edit, u"分类改名"_s, row);
        rename->setObjectName(u"categoryRename"_s);
        // The name is captured by value, as the list it came from is gone by the time of a click.
        connect(rename, &IconButton::clicked, this, [this, name] {
            if (m_actions.rename) m_actions.rename(name);
        });
        layout->addWidget(rename);
        auto* remove = new IconButton(MaterialIcon::trash, u"删除分类"_s, row);
        remove->setObjectName(u"categoryDelete"_s);
        connect(remove, &IconButton::clicked, this, [this, name] {
            if (m_actions.remove) m_actions.remove(name);
        });
        layout->addWidget(remove);
        return row;
    }

    LocalBookLibrary& m_library;
    CategoryActions m_actions;
    QVBoxLayout* m_rows;
};

}  // namespace

// Turns the route's end into a future that can be awaited. A null route gives a future that is
// already finished with an invalid QVariant, so the caller needs no separate path for it.
QFuture<QVariant> resultOf(Route* route) {
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    QFuture<QVariant> future = promise->future();
    if (!route) {
        promise->addResult(QVariant());
        promise->finish();
        return future;
    }
    // Runs at most once to effect. A route that finishes normally is also destroyed later, so both
    // connections below can call this; the first call sets the result and the second finds the
    // future finished and returns. The promise is shared because both connections hold it after
    // resultOf has returned.
    auto settle = [promise](const QVariant& result) {
        if (promise->future().isFinished()) return;
        promise->addResult(result);
        promise->finish();
    };
    QObject::connect(route, &Route::finished, route, settle);
    // A navigator torn down with the route on it never pops it.
    QObject::connect(route, &QObject::destroyed, [settle] { settle(QVariant()); });
    return future;
}

// Dismissing the dialog gives an invalid QVariant, whose toBool is false, so a caller that tests
// toBool treats it like the cancel button.
Route* showConfirmDialog(const QWidget* context, const QString& title, const QString& text) {
    auto* dialog = new AlertDialog(title, text);
    dialog->setObjectName(u"confirmDialog"_s);
    dialog->addAction(u"取消"_s, false)->setObjectName(u"confirmCancel"_s);
    dialog->addAction(u"删除"_s, true, ButtonVariant::filled)->setObjectName(u"confirmDelete"_s);
    return showAlertDialog(context, dialog, u"/books/confirm"_s);
}

Route* showEditBookDialog(const QWidget* context, const LibraryBook& book, const QStringList& categories) {
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(metrics::kSpaceSm);
    auto* title = new OutlinedTextField(form);
    title->setObjectName(u"editBookTitle"_s);
    title->setLabelText(u"书名"_s);
    // A title kept from a long file name is shown whole (a cut one would be
    // saved cut); a title the user edits must fit the limit.
    title->lineEdit()->setMaxLength(std::max<int>(kTitleLimit, int(book.title.size())));
    title->setText(book.title);
    column->addWidget(title);
    column->addWidget(fieldLabel(u"分类"_s, form));
    auto* category = new QComboBox(form);
    category->setObjectName(u"editBookCategory"_s);
    category->setAccessibleName(u"分类"_s);
    category->addItems(categories);
    // A category missing from the list gives index -1, which is raised to 0 so that the first
    // entry is selected rather than none.
    category->setCurrentIndex(std::max<qsizetype>(0, categories.indexOf(book.category)));
    column->addWidget(category);

    auto* dialog = new FormDialog(u"编辑书籍"_s, form, title);
    dialog->setObjectName(u"editBookDialog"_s);
    dialog->addAction(u"取消"_s, QVariant())->setObjectName(u"editBookCancel"_s);
    QPushButton* save = dialog->addButton(u"保存"_s, ButtonVariant::filled);
    save->setObjectName(u"editBookSave"_s);
    // Save is a plain button, not an action with a fixed answer, because the dialog must stay open
    // while the title is refused. The stored title is captured by value to tell later whether the
    // user changed it.
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, title, category, kept = book.title] {
        const QString trimmed = title->text().trimmed();
        if (trimmed.isEmpty()) {
            title->setErrorText(u"请输入书名"_s);
            return;
        }
        // The length is checked only for a changed title. A stored title of 150 characters can be
        // saved as it is with a new category; shortened to 130 it is refused, and at 120 it
        // passes.
        const bool edited = title->text() != kept;
        if (edited && trimmed.size() > kTitleLimit) {
            title->setErrorText(u"书名需为 1–120 个字"_s);
            return;
        }
        // The order matters to the caller, which reads the category at index 0 and the title at
        // index 1.
        dialog->finish(QStringList{category->currentText(), edited ? title->text() : kept});
    });
    // Typing takes the error away. The textEdited signal comes from the user's edits only, not
    // from text set by code.
    QObject::connect(title->lineEdit(), &QLineEdit::textEdited, title, [title] { title->setErrorText({}); });
    return showAlertDialog(context, dialog, u"/books/edit"_s);
}

// Serves both for creating and for renaming; previousName decides the title and which duplicate is
// let through.
Route* showCategoryDialog(const QWidget* context, const std::optional<QString>& previousName,
                          const QStringList& categories) {
    auto* name = new OutlinedTextField;
    name->setObjectName(u"categoryNameField"_s);
    name->setLabelText(u"分类名称"_s);
    name->lineEdit()->setMaxLength(kCategoryLimit);
    name->setText(previousName.value_or(QString()));
    auto* dialog = new FormDialog(previousName ? u"分类改名"_s : u"新建分类"_s, name, name);
    dialog->setObjectName(u"categoryDialog"_s);
    dialog->addAction(u"取消"_s, QVariant())->setObjectName(u"categoryCancel"_s);
    QPushButton* save = dialog->addButton(u"保存"_s, ButtonVariant::filled);
    save->setObjectName(u"categorySave"_s);
    // Checks run from blank to reserved to duplicate, and the first that fails sets the error. The
    // reserved name is the label the page gives to the chip that shows all books. When renaming,
    // the category's own name is allowed, so saving "A" unchanged passes; when creating,
    // previousName is empty and differs from every name, so any existing name is refused.
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, name, previousName, categories] {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty()) {
            name->setErrorText(u"请输入分类名称"_s);
        } else if (trimmed == library_folder::kAllCategories) {
            name->setErrorText(u"请使用其它名称"_s);
        } else if (categories.contains(trimmed) && trimmed != previousName) {
            name->setErrorText(u"已有同名分类"_s);
        } else {
            dialog->finish(trimmed);
        }
    });
    QObject::connect(name->lineEdit(), &QLineEdit::textEdited, name, [name] { name->setErrorText({}); });
    return showAlertDialog(context, dialog, u"/books/category"_s);
}

Route* showImportResultDialog(const QWidget* context, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(u"importResultText"_s);
    label->setTextFormat(Qt::PlainText);  // it names the user's files
    label->setFont(Theme::current().font(TextRole::bodyMedium));
    // Wrapping must be on, since FittedScroll asks the label for its height at a given width.
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new FittedScroll(label);
    scroll->setObjectName(u"importResultScroll"_s);
    auto* dialog = new AlertDialog(u"导入结果"_s, scroll);
    dialog->setObjectName(u"importResultDialog"_s);
    dialog->addAction(u"知道了"_s, QVariant(true))->setObjectName(u"importResultClose"_s);
    return showAlertDialog(context, dialog, u"/books/import-result"_s);
}

// The sheet refers to the library for as long as it is open, while the actions are moved into it.
Route* showCategorySheet(const QWidget* context, LocalBookLibrary& library, CategoryActions actions) {
    return showBottomSheet(context, new CategorySheet(library, std::move(actions)), u"/books/categories"_s);
}

}  // namespace qiwu::ui::book_library
