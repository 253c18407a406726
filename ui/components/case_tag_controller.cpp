#include "components/case_tag_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include "components/case_edit_form.h"
#include "components/icon_button.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kChipRadius = 20;
constexpr int kChipHeight = 32;
constexpr int kCloseIcon = 18;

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

TagInput::TagInput(TagInputController* controller, const std::optional<QStringList>& initial,
                   std::shared_ptr<TimerSource> timers, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_scroll(std::move(timers)) {
    setObjectName(u"tagInput"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(metrics::kSpaceSm, metrics::kSpaceXs, metrics::kSpaceSm, metrics::kSpaceXs);
    row->setSpacing(metrics::kSpaceXs);

    m_strip = new QScrollArea(this);
    m_strip->setObjectName(u"tagStrip"_s);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    m_strip->setFixedHeight(kChipHeight);
    m_strip->viewport()->setAutoFillBackground(false);
    m_chips = new QWidget;
    m_chips->setAutoFillBackground(false);
    m_chipLayout = new QHBoxLayout(m_chips);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(metrics::kSpaceXs);
    m_strip->setWidget(m_chips);
    m_chips->setAutoFillBackground(false);  // setWidget turned it on
    row->addWidget(m_strip);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(u"tagInputField"_s);
    m_edit->setFrame(false);
    // The outline is the input's own, around chips and text alike.
    m_edit->setStyleSheet(u"QLineEdit{border:none;background:transparent;}"_s);
    m_edit->setMinimumHeight(kChipHeight);
    m_edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_edit, &QLineEdit::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = case_edit_form::buildCaseTextMenu(m_edit);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_edit->mapToGlobal(at));
    });
    connect(m_edit, &QLineEdit::textEdited, this, [this] { takeTyped(false); });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { takeTyped(true); });
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);

    if (m_controller) {
        connect(m_controller, &TagInputController::changed, this, &TagInput::showTags);
        m_controller->attach(initial);
    }
    showTags();
}

QWidget* TagInput::chip(const QString& tag) const {
    for (QWidget* w : m_chips->findChildren<QWidget*>(u"tagChip"_s, Qt::FindDirectChildrenOnly))
        if (w->property("tag").toString() == tag) return w;
    return nullptr;
}

// A blank or a comma ends a tag; Enter (all) takes whatever was typed.
void TagInput::takeTyped(bool all) {
    if (!m_controller) return;
    QString typed = m_edit->text();
    qsizetype cut = -1;
    for (qsizetype i = typed.size() - 1; i >= 0; --i) {
        if (typed[i] == u' ' || typed[i] == u',') {
            cut = i;
            break;
        }
    }
    if (cut < 0 && !all) return;
    const QString done = cut < 0 ? typed : typed.left(cut);
    const QString rest = cut < 0 ? QString() : typed.mid(cut + 1);
    for (const QString& piece : done.split(QRegularExpression(u"[ ,]"_s), Qt::SkipEmptyParts))
        m_controller->addTag(piece);
    m_edit->setText(rest);
}

void TagInput::showTags() {
    const QStringList tags = m_controller && m_controller->tags() ? *m_controller->tags() : QStringList();
    // A chip may be the one whose close icon is being handled: it goes later.
    while (QLayoutItem* item = m_chipLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    for (const QString& tag : tags) {
        auto* c = new TagChip(tag, [this, tag] {
            if (m_controller) m_controller->removeTag(tag);
        }, m_chips);
        c->setProperty("tag", tag);
        m_chipLayout->addWidget(c);
    }
    m_strip->setVisible(!tags.isEmpty());
    // The hint shows only while there are no tags.
    m_edit->setPlaceholderText(tags.isEmpty() ? u"输入标签，支持多个，用空格或逗号隔开"_s : QString());
    // The strip takes what its chips need, up to 80 % of the field.
    m_chips->adjustSize();
    m_strip->setMaximumWidth(int(width() * 0.8));
    m_strip->setMinimumWidth(std::min(m_chips->sizeHint().width(), int(width() * 0.8)));
    // A tag added at the end scrolls into view.
    if (tags.size() > m_shownCount && m_controller) {
        QScrollBar* bar = m_strip->horizontalScrollBar();
        const int from = bar->value();
        m_scroll.start(m_controller->scrollAnimationMs(),
                       [bar, from](double t) { bar->setValue(from + int((bar->maximum() - from) * t)); });
    }
    m_shownCount = int(tags.size());
}

void TagInput::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = Theme::current().colors();
    p.setPen(QPen(m_edit->hasFocus() ? c.primary : c.outline, m_edit->hasFocus() ? 2 : 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), metrics::kRadiusSmall, metrics::kRadiusSmall);
}

void TagInput::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_strip->setMaximumWidth(int(width() * 0.8));
    m_strip->setMinimumWidth(std::min(m_chips->sizeHint().width(), int(width() * 0.8)));
}

bool TagInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
}

}  // namespace qiwu::ui
