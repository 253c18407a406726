/*
 * Saves an edited case and, when the store reports a conflict, lets the user settle it group by
 * group. saveCaseDraft() starts the coroutine saveLoop(), which tries the save, turns a
 * CaseEditConflict into a CaseConflictDialog, waits for the route's result, builds a resolved
 * record and tries again. Dialog and coroutine share one Choices map, keyed by a group's first
 * key: taps fill it, and the coroutine reads it after the dialog has closed with true. The
 * remaining functions put snapshot values into words for the dialog and fill the case text fields.
 */
#include "components/case_edit_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include "components/list_tile.h"
#include "components/navigator.h"
#include "components/outlined_text_area.h"
#include "components/theme.h"
#include "service/chart_json.h"
#include "utils/async_task.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kDialogContentWidth = 320;
// Caps the minimum height the dialog's content asks for: content needing 600 gets 420 and scrolls.
constexpr int kDialogContentMaxHeight = 420;

using json_util::valueAt;

// Throws when the value is not a string, so callers test is_string() first.
QString text(const OrderedJson& v) { return QString::fromStdString(v.get<std::string>()); }

// Any other name comes back unchanged, so it still shows up in the dialog.
QString lineTypeText(const QString& name) {
    if (name == u"shaoyang"_s) return u"少阳"_s;
    if (name == u"shaoyin"_s) return u"少阴"_s;
    if (name == u"laoyang"_s) return u"老阳"_s;
    if (name == u"laoyin"_s) return u"老阴"_s;
    return name;
}

// A time text in the default local form: 1990-05-17 08:30:00.000, three more
// digits when the text carries microseconds.
QString dateText(const QString& iso) {
    const std::optional<QDateTime> moment = chart_json::parseTime(iso);
    if (!moment) return iso;
    QString out = moment->toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    const qsizetype point = iso.indexOf(u'.');
    if (point >= 0) {
        QString digits;
        // Digits stop at a zone suffix. ".123456" appends 456 to the milliseconds, ".1234" has
        // only "4" left and is padded to 400, and ".123000" appends nothing.
        for (qsizetype i = point + 1; i < iso.size() && iso[i].isDigit(); ++i) digits += iso[i];
        if (digits.size() > 3 && digits.mid(3, 3).toInt() != 0) out += digits.mid(3, 3).leftJustified(3, u'0');
    }
    return out;
}

// The key is tested before the JSON type, so flags and gender get words instead of raw values. A
// gender other than the number 1 reads as 女, which is why describe() filters out null first. A
// date that is not a string falls through to the general cases.
QString valueText(const QString& key, const OrderedJson& v) {
    if (key == u"gender"_s) return v.is_number() && v == 1 ? u"男"_s : u"女"_s;
    if (key == u"date"_s && v.is_string()) return dateText(text(v));
    if (key == u"isLunar"_s) return v == true ? u"农历"_s : u"公历"_s;
    if (key == u"isSolar"_s) return v == true ? u"真太阳时"_s : u"标准时"_s;
    if (v.is_array()) {
        QStringList parts;
        for (const OrderedJson& e : v) {
            const QString part = e.is_string() ? text(e) : QString::fromStdString(json_util::canonicalDump(e));
            parts.push_back(key == u"yaoList"_s ? lineTypeText(part) : part);
        }
        return parts.join(u"、"_s);
    }
    if (v.is_string()) return text(v);
    // Numbers as the canonical text writes them: a longitude of 120 is 120.0.
    return QString::fromStdString(json_util::canonicalDump(v));
}

// The route's result once it is gone from the navigator; none when it went
// with its navigator, never telling.
QFuture<QVariant> resultOf(Route* route) {
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    // The result has to be added before finish(), since a finished promise takes no more results.
    QObject::connect(route, &Route::finished, route, [promise](const QVariant& result) {
        promise->addResult(result);
        promise->finish();
    });
    // Covers a route destroyed without finishing, which would otherwise leave the waiting
    // coroutine suspended. After a normal finish this second finish() has no effect.
    QObject::connect(route, &QObject::destroyed, [promise] { promise->finish(); });
    return promise->future();
}

// Parameters are taken by value because the coroutine outlives the call that started it;
// references could dangle at the first suspension. The QPointer turns null when the page is
// deleted, so it is tested again after a wait before the page is used.
async::Task<bool> saveLoop(QPointer<QWidget> page, CaseEditorSession session, CaseStorePointer store,
                           CaseModel record) {
    // Empty for the first attempt; after a resolved conflict it holds the stored version the user
    // chose against.
    std::optional<CaseSnapshot> base;
    while (page) {
        std::optional<CaseEditMerge> merge;
        try {
            co_await async::wait(session.save(store, record, base));
            co_return true;
        } catch (const CaseEditConflict& e) {
            // The merge is copied out because co_await is not allowed inside a handler and the
            // exception ends with it.
            merge = e.merge();
        }
        if (!page) co_return false;
        auto choices = std::make_shared<CaseConflictDialog::Choices>();
        Route* route = showAlertDialog(page, new CaseConflictDialog(*merge, choices), u"/case-conflict"_s);
        if (!route) co_return false;
        std::optional<QVariant> answer;
        try {
            answer = co_await async::wait(resultOf(route));
        } catch (const FutureAbandoned&) {
        }
        // "继续编辑" or a tap outside: nothing is saved, the editor keeps its input.
        if (!answer || *answer != QVariant(true)) co_return false;

        CaseSnapshot resolved = merge->merged();
        // A group is replaced as a whole, so its keys never mix both sides. With two conflicts and
        // only the second set to latest, the first keeps what merged() gave it.
        for (const CaseFieldGroup& group : merge->conflicts()) {
            if (choices->value(group.front()) != CaseConflictDialog::Choice::latest) continue;
            for (const QString& key : group) resolved[key.toStdString()] = valueAt(merge->latest(), key);
        }
        // Saved against what the user has just seen: a new base, so a new
        // operation id; a store that changed again meanwhile asks again.
        base = merge->latest();
        // The next attempt starts from this resolved record, not the first draft, so choices
        // already made carry forward.
        record = CaseStore::modelFromSnapshot(resolved);
    }
    // Reached when the page is gone at the loop test, even if the user has just confirmed a
    // resolution: that one is not saved.
    co_return false;
}

}  // namespace

namespace case_edit_form {

QFuture<bool> saveCaseDraft(QWidget* page, CaseEditorSession session, CaseStorePointer store, CaseModel record) {
    return async::startTask(saveLoop(QPointer<QWidget>(page), std::move(session), std::move(store), std::move(record)));
}

// The first key alone picks the heading, so key order within a group matters. An empty group gives
// an empty key and ends at the last heading.
QString groupName(const CaseFieldGroup& group, const CaseSnapshot& latest) {
    const QString first = group.value(0);
    if (first == u"label"_s) return valueAt(latest, "type") == "bazi" ? u"姓名"_s : u"卦题"_s;
    if (first == u"summary"_s) return u"断语"_s;
    if (first == u"tags"_s) return u"标签"_s;
    if (first == u"gender"_s) return u"性别"_s;
    if (first == u"date"_s) return u"排盘时间"_s;
    return u"卦象"_s;
}

// Date, isLunar false and isSolar true read "1990-05-17 08:30:00.000 · 公历 · 真太阳时". Nulls, empty
// strings and values rendered as nothing, such as an empty list, leave no stray separator.
QString describe(const CaseFieldGroup& group, const CaseSnapshot& snapshot) {
    QStringList parts;
    for (const QString& key : group) {
        const OrderedJson& v = valueAt(snapshot, key);
        if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) continue;
        const QString rendered = valueText(key, v);
        if (!rendered.isEmpty()) parts.push_back(rendered);
    }
    return parts.isEmpty() ? u"（空）"_s : parts.join(u" · "_s);
}

void updateCaseText(QLineEdit* field, const std::optional<QString>& text) {
    const QString value = text.value_or(QString());
    // setText() would also clear the undo history, so an unchanged text must not reach it.
    if (field->text() == value) return;
    field->setText(value);
    field->setCursorPosition(int(value.size()));
}

void updateCaseText(QTextEdit* field, const std::optional<QString>& text) {
    const QString value = text.value_or(QString());
    if (field->toPlainText() == value) return;
    field->setPlainText(value);
    // textCursor() returns a copy; the move shows only once setTextCursor() puts it back.
    QTextCursor cursor = field->textCursor();
    cursor.movePosition(QTextCursor::End);
    field->setTextCursor(cursor);
}

void updateCaseText(OutlinedTextArea* field, const std::optional<QString>& text) {
    // The field's own comparison: a stored text its editor shows changed
    // (a CRLF, a no-break space) is the text it already holds.
    field->setText(text.value_or(QString()));
}

QMenu* buildCaseTextMenu(QLineEdit* field) { return field->createStandardContextMenu(); }

// Qt expects the position in document coordinates, so the caller has to account for scrolling.
QMenu* buildCaseTextMenu(QTextEdit* field, QPoint position) { return field->createStandardContextMenu(position); }

}  // namespace case_edit_form

// The merge is read only during construction; the groups are copied, so it need not outlive the
// dialog. Rows are appended in group order, which lets one index address both m_rows and m_groups.
CaseConflictDialog::CaseConflictDialog(const CaseEditMerge& merge, std::shared_ptr<Choices> choices, QWidget* parent)
    : AlertDialog(u"选择要保存的内容"_s, new QScrollArea, parent), m_groups(merge.conflicts()),
      m_choices(std::move(choices)) {
    setObjectName(u"caseConflictDialog"_s);
    // The scroll area was created in the base initialiser, so it is looked up here among the
    // children the base class gave it.
    auto* scroll = findChild<QScrollArea*>();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no sideways scrolling, long values must wrap, hence the word wrap on the subtitles
    // below.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < m_groups.size(); ++i) {
        auto* heading = new QLabel(case_edit_form::groupName(m_groups[i], merge.latest()), body);
        heading->setTextFormat(Qt::PlainText);
        heading->setObjectName(u"conflictGroup%1"_s.arg(i));
        heading->setFont(Theme::current().font(TextRole::titleSmall));
        heading->setAlignment(Qt::AlignLeft);
        // In line with the rows' titles.
        heading->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceSm, 0, 0);
        column->addWidget(heading);
        auto* mine = new ListTile(u"我的修改"_s, case_edit_form::describe(m_groups[i], merge.mine()), body);
        auto* latest = new ListTile(u"最新内容"_s, case_edit_form::describe(m_groups[i], merge.latest()), body);
        mine->setObjectName(u"conflictMine%1"_s.arg(i));
        latest->setObjectName(u"conflictLatest%1"_s.arg(i));
        for (ListTile* tile : {mine, latest}) {
            tile->subtitleLabel()->setWordWrap(true);
            tile->setTrailingIcon(MaterialIcon::radioButtonUnchecked);
            column->addWidget(tile);
        }
        // The index is captured by value, since the loop variable is gone when a tap arrives.
        connect(mine, &ListTile::clicked, this, [this, i] { choose(i, Choice::mine); });
        connect(latest, &ListTile::clicked, this, [this, i] { choose(i, Choice::latest); });
        m_rows.push_back({mine, latest});
    }
    column->addStretch(1);
    scroll->setWidget(body);
    body->setAutoFillBackground(false);  // setWidget turned it on
    // As tall as the groups need, up to a height that leaves the dialog on
    // screen; wide enough for a line of text.
    scroll->setMinimumWidth(kDialogContentWidth);
    body->adjustSize();
    scroll->setMinimumHeight(std::min(body->sizeHint().height() + metrics::kSpaceXl, kDialogContentMaxHeight));
    addAction(u"继续编辑"_s, QVariant());
    // showChoices() uses m_save, so it must be set before a tap or theme change can call that
    // method.
    m_save = addAction(u"保存"_s, QVariant(true), ButtonVariant::filled);
    m_save->setObjectName(u"conflictSave"_s);
    m_save->setEnabled(false);
    // The chosen marks carry the primary colour of the colour mode in use.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, &CaseConflictDialog::showChoices);
}

// An index out of range gives null, which callers have to check.
ListTile* CaseConflictDialog::row(int index, Choice side) const {
    if (index < 0 || index >= m_rows.size()) return nullptr;
    return side == Choice::mine ? m_rows[index].first : m_rows[index].second;
}

// insert() overwrites, so tapping the other row switches the choice; once made, a choice can be
// changed but not withdrawn.
void CaseConflictDialog::choose(int index, Choice side) {
    m_choices->insert(m_groups[index].front(), side);
    showChoices();
}

// Redraws every row from the shared map, so it gives the same picture whether a tap or a theme
// change called it.
void CaseConflictDialog::showChoices() {
    const QColor chosen = Theme::current().colors().primary;
    auto mark = [&](ListTile* tile, bool on) {
        if (on) tile->setTrailingIcon(MaterialIcon::radioButtonChecked, chosen);
        else tile->setTrailingIcon(MaterialIcon::radioButtonUnchecked);
    };
    for (int i = 0; i < m_rows.size(); ++i) {
        // find() tells an unanswered group from one set to mine; value() would return mine for a
        // missing key and mark a row nobody chose.
        const auto choice = m_choices->find(m_groups[i].front());
        mark(m_rows[i].first, choice != m_choices->end() && *choice == Choice::mine);
        mark(m_rows[i].second, choice != m_choices->end() && *choice == Choice::latest);
    }
    bool all = true;
    // With two groups and one answered, the second contains() is false and saving stays disabled.
    for (const CaseFieldGroup& group : m_groups) all = all && m_choices->contains(group.front());
    m_save->setEnabled(all);
}

}  // namespace qiwu::ui
