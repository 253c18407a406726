#include "components/case_tag_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>

#include "components/case_edit_form.h"
#include "components/flow_layout.h"
#include "components/icon_button.h"
#include "components/theme.h"
#include "utils/case_tags.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kChipRadius = 20;
constexpr int kChipHeight = 32;
constexpr int kCloseIcon = 18;
// Narrower than this, the typed text goes to a row of its own.
constexpr int kTypingMinWidth = 96;

// One tag: its text and a close icon that removes it.
class TagChip : public QWidget {
public:
    TagChip(const QString& tag, std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
        setObjectName(u"tagChip"_s);
        setFixedHeight(kChipHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(metrics::kSpaceMd, 0, metrics::kSpaceXs, 0);
        row->setSpacing(metrics::kSpaceXs);
        auto* label = new QLabel(tag, this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(Theme::current().font(TextRole::labelLarge));
        row->addWidget(label);
        auto* close = new IconButton(MaterialIcon::close, u"删除标签"_s, this);
        close->setObjectName(u"tagChipClose"_s);
        close->setFixedSize(kCloseIcon + 6, kCloseIcon + 6);
        close->setIconSize(QSize(kCloseIcon, kCloseIcon));
        connect(close, &IconButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
        row->addWidget(close);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& c = Theme::current().colors();
        p.setPen(QPen(c.outlineVariant, 1));
        p.setBrush(c.surfaceContainerLow);
        const double radius = std::min<double>(kChipRadius, height() / 2.0);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
};

}  // namespace

TagInputController::TagInputController(int scrollAnimationMs, QObject* parent)
    : QObject(parent), m_scrollMs(scrollAnimationMs) {}

void TagInputController::attach(const std::optional<QStringList>& initial) {
    m_tags = initial.value_or(QStringList());
    Q_EMIT changed();
}

bool TagInputController::addTag(const QString& tag) {
    const QString t = tag.trimmed();
    QStringList tags = m_tags.value_or(QStringList());
    if (t.isEmpty() || tags.contains(t)) return false;
    tags.push_back(t);
    m_tags = tags;
    Q_EMIT changed();
    return true;
}

void TagInputController::removeTag(const QString& tag) {
    if (!m_tags || !m_tags->removeOne(tag)) return;
    Q_EMIT changed();
}

void CaseTagController::receive(const std::optional<QStringList>& tags) {
    const QStringList incoming = tags.value_or(QStringList());
    if (m_tags.value_or(QStringList()) == incoming) return;
    m_tags = incoming;
    Q_EMIT changed();
}

TagInput::TagInput(TagInputController* controller, const std::optional<QStringList>& initial, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName(u"tagInput"_s);
    // The chips wrap instead of scrolling, so every tag stays in sight
    // however many there are and however narrow the panel is.
    m_flow = new FlowLayout(metrics::kSpaceXs, metrics::kSpaceXs, this);
    m_flow->setContentsMargins(metrics::kSpaceSm, metrics::kSpaceXs, metrics::kSpaceSm, metrics::kSpaceXs);
    m_flow->setLastFillsRow(true);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(u"tagInputField"_s);
    m_edit->setFrame(false);
    // The outline is the input's own, around chips and text alike.
    m_edit->setStyleSheet(u"QLineEdit{border:none;background:transparent;}"_s);
    m_edit->setMinimumHeight(kChipHeight);
    m_edit->setMinimumWidth(kTypingMinWidth);
    m_edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_edit, &QLineEdit::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = case_edit_form::buildCaseTextMenu(m_edit);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_edit->mapToGlobal(at));
    });
    connect(m_edit, &QLineEdit::textEdited, this, [this] { takeTyped(false); });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { takeTyped(true); });
    m_edit->installEventFilter(this);
    m_flow->addWidget(m_edit);

    if (m_controller) {
        connect(m_controller, &TagInputController::changed, this, &TagInput::showTags);
        m_controller->attach(initial);
    }
    showTags();
}

QWidget* TagInput::chip(const QString& tag) const {
    for (QWidget* w : findChildren<QWidget*>(u"tagChip"_s, Qt::FindDirectChildrenOnly))
        if (w->property("tag").toString() == tag) return w;
    return nullptr;
}

// A separator ends a tag; Enter (all) takes whatever was typed.
void TagInput::takeTyped(bool all) {
    if (!m_controller) return;
    QString typed = m_edit->text();
    qsizetype cut = -1;
    for (qsizetype i = typed.size() - 1; i >= 0; --i) {
        if (case_tags::isSeparator(typed[i])) {
            cut = i;
            break;
        }
    }
    if (cut < 0 && !all) return;
    const QString done = all || cut < 0 ? typed : typed.left(cut);
    const QString rest = all || cut < 0 ? QString() : typed.mid(cut + 1);
    for (const QString& piece : case_tags::clean(done)) m_controller->addTag(piece);
    m_edit->setText(rest);
}

QStringList TagInput::tagsWithTyped() const {
    QStringList tags = m_controller && m_controller->tags() ? *m_controller->tags() : QStringList();
    for (const QString& piece : case_tags::clean(m_edit->text())) {
        if (!tags.contains(piece)) tags.append(piece);
    }
    return tags;
}

void TagInput::showTags() {
    const QStringList tags = m_controller && m_controller->tags() ? *m_controller->tags() : QStringList();
    // A chip may be the one whose close icon is being handled: it goes later.
    while (QLayoutItem* item = m_flow->takeAt(0)) {
        QWidget* w = item->widget();
        if (w && w != m_edit) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    QList<QWidget*> stops;
    for (const QString& tag : tags) {
        auto* c = new TagChip(tag, [this, tag] {
            if (m_controller) m_controller->removeTag(tag);
        }, this);
        c->setProperty("tag", tag);
        m_flow->addWidget(c);
        c->show();
        if (auto* close = c->findChild<QWidget*>(u"tagChipClose"_s)) stops.append(close);
    }
    m_flow->addWidget(m_edit);
    stops.append(m_edit);
    // Tab goes through the chips in the order they are shown, then to the
    // text, as they are read. A new chip joins its window's focus chain at
    // the end, after every control of the page, so each stop is put back
    // behind the one before it, from the input itself on (which takes no
    // focus, and which Qt takes as the first of a pair only while it does).
    setFocusPolicy(Qt::TabFocus);
    QWidget* before = this;
    for (QWidget* stop : std::as_const(stops)) {
        setTabOrder(before, stop);
        before = stop;
    }
    setFocusPolicy(Qt::NoFocus);
    // The hint shows only while there are no tags.
    m_edit->setPlaceholderText(tags.isEmpty() ? u"输入标签，支持多个，用空格或逗号隔开"_s : QString());
    updateGeometry();
}

void TagInput::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = Theme::current().colors();
    p.setPen(QPen(m_edit->hasFocus() ? c.primary : c.outline, m_edit->hasFocus() ? 2 : 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), metrics::kRadiusSmall, metrics::kRadiusSmall);
}

bool TagInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
}

}  // namespace qiwu::ui
