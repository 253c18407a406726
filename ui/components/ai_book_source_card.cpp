/*
 * Builds a bordered card around one quoted passage and wires its button to a callback. The public
 * constructor runs build() first, because the VekCard base needs its content widget when it is
 * constructed, and passes the resulting Parts to the private constructor. That one hands the box
 * to the base, keeps the excerpt and button pointers, and adds the fonts, marks and click handler.
 * The marks come from occurrences(), which searches the same string the excerpt was built from.
 */
#include "components/ai_book_source_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/button_variant.h"
#include "components/elided_text.h"
#include "components/material_icon.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kExcerptLines = 5;
constexpr int kButtonIcon = 18;
constexpr int kMinTarget = 48;
// The marker of a found word: translucent yellow laid on white, so it reads
// the same on either theme's card, with dark text on it.
const QColor kMarkerYellow(0xFF, 0xEB, 0x3B);
constexpr double kMarkerOpacity = 0x80 / 255.0;
// Black at alpha 0xDE, which is 222 of 255 or about 87 percent opaque.
const QColor kMarkedText(0, 0, 0, 0xDE);

}  // namespace

namespace book_source {

// The search resumes after the end of each match, so "aa" in "aaaa" gives (0, 2) and (2, 2). The
// empty check has to come first: an empty needle matches at every position without moving the
// search on, and the loop would not end.
QList<std::pair<int, int>> occurrences(const QString& text, const QString& query) {
    QList<std::pair<int, int>> found;
    const QString needle = query.trimmed();
    if (needle.isEmpty()) return found;
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        found.append({int(at), int(needle.size())});
    return found;
}

}  // namespace book_source

// Static because it runs before the card exists; the widgets hang on `box`, not on the card.
AiBookSourceCard::Parts AiBookSourceCard::build(const QString& title, int page, const QString& text) {
    const Theme& theme = Theme::current();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* heading = new QLabel(title, box);
    // Titles come from file names and from the model: markup in one is shown
    // as typed, never rendered (an <img> would make Qt load a local file).
    heading->setTextFormat(Qt::PlainText);
    heading->setObjectName(u"bookSourceTitle"_s);
    heading->setFont(theme.font(TextRole::titleSmall));
    heading->setWordWrap(true);
    column->addWidget(heading);
    column->addSpacing(metrics::kSpaceXs);
    auto* where = new QLabel(u"PDF 第 %1 页"_s.arg(page), box);
    where->setTextFormat(Qt::PlainText);
    where->setObjectName(u"bookSourcePage"_s);
    where->setFont(theme.font(TextRole::labelMedium));
    where->setForegroundRole(QPalette::PlaceholderText);  // on-surface-variant
    column->addWidget(where);
    column->addSpacing(metrics::kSpaceSm);
    auto* excerpt = new ElidedText(text, box);
    column->addWidget(excerpt);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* open = makeButton(u"翻到该页"_s, ButtonVariant::text, box);
    row->addWidget(open);
    column->addLayout(row);
    return {box, excerpt, open};
}

AiBookSourceCard::AiBookSourceCard(const QString& title, int page, const QString& text, const QString& query,
                                   std::function<void()> onOpen, QWidget* parent)
    : AiBookSourceCard(build(title, page, text), title, page, text, query, std::move(onOpen), parent) {}

AiBookSourceCard::AiBookSourceCard(Parts parts, const QString& title, int page, const QString& text,
                                   const QString& query, std::function<void()> onOpen, QWidget* parent)
    : VekCard(parts.box, QMargins(12, 12, 12, 12), QMargins(0, metrics::kSpaceSm, 0, 0), {}, parent),
      m_excerpt(parts.excerpt),
      m_open(parts.open) {
    setObjectName(u"aiBookSourceCard"_s);
    setOutlined(true);
    setElevation(0);
    const Theme& theme = Theme::current();

    m_excerpt->setObjectName(u"bookSourceExcerpt"_s);
    m_excerpt->setFont(theme.font(TextRole::bodyMedium));
    m_excerpt->setMaxLines(kExcerptLines);
    QTextCharFormat marked;
    marked.setFontWeight(600);
    marked.setForeground(kMarkedText);
    marked.setBackground(blend(Qt::white, kMarkerYellow, kMarkerOpacity));
    QList<QTextLayout::FormatRange> formats;
    // Positions count from the start of the whole `text`, so they fit only the string that build()
    // gave the ElidedText.
    for (const auto& [start, length] : book_source::occurrences(text, query)) formats.append({start, length, marked});
    m_excerpt->setFormats(formats);

    m_open->setObjectName(u"bookSourceOpen"_s);
    m_open->setIcon(materialIcon(MaterialIcon::menuBook));
    m_open->setIconSize(QSize(kButtonIcon, kButtonIcon));
    m_open->setMinimumSize(kMinTarget, kMinTarget);
    // arg() applies to the last literal alone, so a "%1" inside a title stays as typed.
    m_open->setAccessibleName(u"打开"_s + title + u"，PDF 第 %1 页"_s.arg(page));
    // Tested before the next line moves the callback away. With `this` as context, the connection
    // ends when the card is destroyed.
    m_open->setEnabled(bool(onOpen));
    if (onOpen) connect(m_open, &QPushButton::clicked, this, std::move(onOpen));
}

}  // namespace qiwu::ui
