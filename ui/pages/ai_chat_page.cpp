/*
 * Shows the assistant chat: AiChatPage waits for the repository and then puts one AiChatContent in
 * place, which stays through later reloads. The controller owns the messages and flags, and its
 * changed signal leads to refreshMessages, which updates the rows, and then to refreshChrome,
 * which updates everything around them. User actions go the other way, through idle and shown
 * checks into the controller or the presentation object. Rows have a fixed head and a tail that
 * can be redrawn alone, so a growing answer keeps its laid-out text. Work that finishes later
 * holds guarded pointers, as the page may be gone by then.
 */
#include "pages/ai_chat_page.h"

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "agent/presentation_coordinator.h"
#include "components/ai_book_source_card.h"
#include "components/ai_chart_card.h"
#include "components/ai_image_view.h"
#include "components/alert_dialog.h"
#include "components/app_bar.h"
#include "components/button_variant.h"
#include "components/chat_markdown.h"
#include "components/chat_message_list.h"
#include "components/chip.h"
#include "components/circular_progress_indicator.h"
#include "components/elided_text.h"
#include "components/file_dialog_service.h"
#include "components/icon_button.h"
#include "components/material_icon.h"
#include "components/navigator.h"
#include "components/outlined_text_field.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "pages/ai_chat_history.h"
#include "pages/ai_chat_presentation.h"
#include "pages/ai_chat_texts.h"
#include "pages/linked_pages.h"
#include "providers/agent_provider.h"
#include "providers/ai_provider.h"
#include "providers/provider_container.h"
#include "service/ai_chart.h"
#include "service/ai_image_store.h"
#include "service/ai_request_exception.h"
#include "service/diagnostics/diagnostic_log.h"
#include "service/library_errors.h"
#include "providers/ai_chat_controller.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

// On a page 1200 wide the column stops at 840, and the two stretches beside it share the remaining
// 360, 180 on each side.
constexpr int kMaxContentWidth = 840;

// A missing key, a value that is not a string and a map that is not an object all give the empty
// string, so callers can show the result without further tests.
QString jsonText(const OrderedJson& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// JSON null counts as absent. The pointer leads into `map` and is good only while that map lives
// unchanged.
const OrderedJson* field(const OrderedJson& map, const char* key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// What a bubble shows of a message: of its run state only the case key and
// the artifacts, so that a change of the rest leaves the row as it is.
AiMessage shownPart(const AiMessage& message) {
    AiMessage shown = message;
    if (!message.agentData) return shown;
    OrderedJson kept = OrderedJson::object();
    for (const char* key : {"caseConversationKey", "artifacts"}) {
        if (const OrderedJson* value = field(*message.agentData, key)) kept[key] = *value;
    }
    // With neither key present the whole field becomes nullopt. Two messages that differ only in
    // other run-state keys then compare equal, which is what lets their row stay.
    shown.agentData = kept.empty() ? std::nullopt : std::optional<OrderedJson>(std::move(kept));
    return shown;
}

// Null when the message has no run state or the key is absent; otherwise a pointer into the
// message itself.
const OrderedJson* runStateField(const AiMessage& message, const char* key) {
    return message.agentData ? field(*message.agentData, key) : nullptr;
}

// Paints `widget`'s text in a colour of the theme, now and after every change
// of the theme.
void followColour(QWidget* widget, QColor ColorScheme::*role) {
    auto apply = [widget, role] {
        QPalette p = widget->palette();
        p.setColor(QPalette::WindowText, Theme::current().colors().*role);
        widget->setPalette(p);
    };
    apply();
    // The widget is the connection's context, so the connection ends with it and the lambda's raw
    // pointer is not used afterwards.
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, widget, apply);
}

// A pixmap keeps the colour it was drawn in, so the icon is rendered again on each theme change.
// The label is the connection's context and ends it when destroyed.
void followIcon(QLabel* label, MaterialIcon icon, QColor ColorScheme::*role, int size) {
    auto apply = [label, icon, role, size] {
        label->setPixmap(materialIcon(icon, Theme::current().colors().*role).pixmap(size, size));
    };
    apply();
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, label, apply);
}

// Plain-text format shows markup characters in messages and errors as they are, instead of letting
// QLabel guess at rich text. A pixelSize of 0 keeps the label's own font size.
QLabel* label(const QString& text, QColor ColorScheme::*role, int pixelSize = 0, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    followColour(l, role);
    if (pixelSize > 0) {
        QFont f = l->font();
        f.setPixelSize(pixelSize);
        l->setFont(f);
    }
    return l;
}

// The icon takes the theme's primary colour once. Buttons in message rows get the new colour after
// a theme change because rebuildAll makes their rows again.
QPushButton* textButton(const QString& text, std::optional<MaterialIcon> icon = std::nullopt) {
    QPushButton* b = makeButton(text, ButtonVariant::text);
    if (icon) b->setIcon(materialIcon(*icon, Theme::current().colors().primary));
    return b;
}

// The text of the user's own message. It asks for the width of its longest
// line, so a short question stands on one line and a longer one wraps only
// where its bubble has reached its widest (a wrapping label would ask for a
// narrow, tall box of its own choosing).
class OwnMessageText final : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        // Measured in a box far larger than any text, so lines break only at the text's own line
        // breaks and the result is the width of the longest one.
        const QRectF lines = QFontMetricsF(font()).boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::TextExpandTabs,
                                                                text());
        const QMargins m = contentsMargins();
        // One pixel each for rounding and the text cursor of a selectable text.
        const int width = int(std::ceil(lines.width())) + 2 + m.left() + m.right() + 2 * margin();
        // With zero margins a longest line of 120.3 gives 121 + 2 = 123. The minimum hint wins
        // when it is wider, and the height is then taken for exactly the width asked for.
        const int wanted = std::max(width, minimumSizeHint().width());
        return {wanted, heightForWidth(wanted)};
    }
};

// The bubble of one message: a rounded box in the author's colour.
constexpr char kTailAt[] = "chatTailAt";

// Reads the theme's colours while painting, so it keeps none that could go stale. refreshTail
// finds the bubble by its object name.
class Bubble : public QWidget {
public:
    explicit Bubble(bool mine) : m_mine(mine) { setObjectName(u"chatBubble"_s); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::current().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_mine ? c.primaryContainer : c.surfaceContainerLow);
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }

private:
    bool m_mine;
};

}  // namespace

// ---- the page -------------------------------------------------------------

AiChatPage::AiChatPage(ProviderContainer& container, QTextDocument* draft, AiChatPageOptions options, QWidget* parent)
    : QWidget(parent), m_container(container), m_draft(draft), m_options(std::move(options)) {
    setObjectName(u"aiChatPage"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The layout must exist first, because the present state is drawn at once. The callback then
    // brings every later state of the repository here.
    showRepository(m_container.watch(aiRepositoryProvider, this, [this](const auto& v) { showRepository(v); }));
}

AiChatPage::~AiChatPage() = default;

// Moves from a status view to the chat, and never back. A value that is still loading counts as
// not ready, so the first load and a retry show the spinner. Once m_content exists, each path
// returns early and the open chat is left alone.
void AiChatPage::showRepository(const AsyncValue<std::shared_ptr<AiRepository>>& repository) {
    if (repository.hasValue() && !repository.isLoading()) {
        if (m_content) return;
        if (m_status) m_status->deleteLater();
        m_status = nullptr;
        m_content = new AiChatContent(m_container, repository.value(), m_draft, m_options, this);
        m_layout->addWidget(m_content);
        return;
    }
    if (m_content) return;  // a reload keeps the open chat
    // The old status view is deleted later rather than now, because its retry button may be the
    // one whose click led here.
    if (m_status) m_status->deleteLater();
    m_status = new QWidget(this);
    auto* v = new QVBoxLayout(m_status);
    v->setContentsMargins(0, 0, 0, 0);
    auto* bar = new AppBar(u"AI助理"_s);
    bar->setShowBackButton(true);
    v->addWidget(bar);
    v->addStretch(1);
    if (repository.hasError()) {
        auto* text = label(u"无法打开本地会话"_s, &ColorScheme::onSurface);
        text->setAlignment(Qt::AlignCenter);
        v->addWidget(text);
        QPushButton* retry = textButton(u"重试"_s);
        retry->setObjectName(u"retryRepository"_s);
        // Invalidating makes the provider start again; the states that follow arrive through the
        // watch set up in the constructor.
        connect(retry, &QPushButton::clicked, this, [this] { m_container.invalidate(aiRepositoryProvider); });
        v->addWidget(retry, 0, Qt::AlignHCenter);
    } else {
        v->addWidget(new CircularProgressIndicator, 0, Qt::AlignHCenter);
    }
    v->addStretch(1);
    m_layout->addWidget(m_status);
}

// ---- the body -------------------------------------------------------------

AiChatContent::AiChatContent(ProviderContainer& container, std::shared_ptr<AiRepository> repository,
                             QTextDocument* draft, AiChatPageOptions options, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_repository(std::move(repository)),
      m_options(std::move(options)),
      m_draft(draft),
      m_ownsDraft(!draft) {
    setObjectName(u"aiChatContent"_s);
    m_clock.start();
    // A draft made here is the page's child and goes with it. m_ownsDraft was set from the
    // argument beforehand, so the destructor can still tell this case from an opener's draft.
    if (!m_draft) m_draft = new QTextDocument(this);
    // The composer edits plain text: the draft needs the plain-text layout.
    if (!qobject_cast<QPlainTextDocumentLayout*>(m_draft->documentLayout())) {
        m_draft->setDocumentLayout(new QPlainTextDocumentLayout(m_draft));
    }
    // The controllerFor option, when set, supplies the controller in place of the provider.
    m_controller = m_options.controllerFor ? m_options.controllerFor(m_repository)
                                           : m_container.read(agentChatControllerProvider(m_repository));
    m_coordinator = m_container.read(agentPresentationProvider);

    // Comes before the widgets, because building a message row asks m_presentation whether a book
    // is being opened.
    setUpPresentation();
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    column->setMaximumWidth(kMaxContentWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addStretch(1);
    // The factor of 1000 against 1 on either side gives the column nearly all the width until its
    // maximum is reached; what is left over then goes to the two stretches and centres it.
    outer->addWidget(column, 1000);
    outer->addStretch(1);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, metrics::kSpaceSm);
    v->setSpacing(0);

    // The order here is the order on screen, from top to bottom. connectChat stays last: it
    // refreshes straight away and touches widgets that each of these steps creates.
    addAppBar(v);
    addKeyBanner(v);
    addMessageList(v);
    addErrorRow(v);
    addDraftImageRow(v);
    addCaseRows(v);
    addComposer(v);
    connectChat();
}

void AiChatContent::setUpPresentation() {
    AiChatPresentation::Services services;
    services.dialogs = m_options.dialogs;
    // Held weakly so that the presentation object does not keep the controller alive. A controller
    // that is already gone counts as a stop request, which tells running work to end.
    std::weak_ptr<AiChatController> weak = m_controller;
    services.stopRequested = [weak] {
        auto c = weak.lock();
        return !c || c->stopRequested();
    };
    m_presentation = new AiChatPresentation(this, m_container, std::move(services));
    if (m_options.configurePresentation) m_options.configurePresentation(*m_presentation);
}

void AiChatContent::addAppBar(QVBoxLayout* v) {
    // App bar: the title in two lines and the three actions.
    m_appBar = new AppBar;
    m_appBar->setShowBackButton(true);
    auto* title = new QWidget;
    auto* tv = new QVBoxLayout(title);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(0);
    QLabel* name = label(u"AI助理"_s, &ColorScheme::onSurface, 18);
    name->setObjectName(u"chatTitle"_s);
    tv->addWidget(name);
    auto* note = new ElidedText(u"AI生成可能有误，注意核实"_s);
    note->setMaxLines(2);
    note->setObjectName(u"chatDisclaimer"_s);
    QFont small = note->font();
    small.setPixelSize(12);
    note->setFont(small);
    followColour(note, &ColorScheme::onSurfaceVariant);
    tv->addWidget(note);
    m_appBar->setTitleWidget(title);
    m_historyButton = new IconButton(MaterialIcon::history, u"历史会话"_s);
    connect(m_historyButton, &IconButton::clicked, this, &AiChatContent::showHistory);
    m_newButton = new IconButton(MaterialIcon::addComment, u"新建会话"_s);
    connect(m_newButton, &IconButton::clicked, this, [this] {
        // The button is disabled while the chat is not idle, but that state is as old as the last
        // refresh, so the handler asks again.
        if (!idle()) return;
        m_controller->newConversation();
        m_draft->clear();
    });
    auto* settings = new IconButton(MaterialIcon::tune, u"AI 设置"_s);
    connect(settings, &IconButton::clicked, this, &AiChatContent::openSettings);
    m_appBar->addAction(m_historyButton);
    m_appBar->addAction(m_newButton);
    m_appBar->addAction(settings);
    v->addWidget(m_appBar);
}

void AiChatContent::addKeyBanner(QVBoxLayout* v) {
    // Key banner.
    m_keyBanner = new QWidget;
    m_keyBanner->setObjectName(u"keyBanner"_s);
    auto* kb = new QHBoxLayout(m_keyBanner);
    kb->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceXs, metrics::kSpaceSm, metrics::kSpaceXs);
    auto* keyIcon = new QLabel;
    followIcon(keyIcon, MaterialIcon::key, &ColorScheme::primary, 20);
    kb->addWidget(keyIcon);
    m_keyText = label({}, &ColorScheme::onSurface);
    m_keyText->setObjectName(u"keyBannerText"_s);
    kb->addWidget(m_keyText, 1);
    QPushButton* setUp = textButton(u"设置"_s);
    connect(setUp, &QPushButton::clicked, this, &AiChatContent::openSettings);
    kb->addWidget(setUp);
    m_keyBanner->hide();
    v->addWidget(m_keyBanner);
    // An error shows the banner with its own text. Otherwise it appears only for a settled false:
    // while the value is loading it stays hidden, so it does not flash up each time the key state
    // is read.
    auto showKey = [this](const AsyncValue<bool>& configured) {
        if (configured.hasError()) {
            m_keyText->setText(u"无法读取本机密钥"_s);
            m_keyBanner->show();
        } else if (configured.hasValue() && !configured.isLoading() && !configured.value()) {
            m_keyText->setText(u"配置服务商和模型，开始对话"_s);
            m_keyBanner->show();
        } else {
            m_keyBanner->hide();
        }
    };
    showKey(m_container.watch(aiKeyConfiguredProvider, this, showKey));
}

void AiChatContent::addMessageList(QVBoxLayout* v) {
    // Message list.
    ChatMessageListOptions listOptions;
    // Without timers in the options, the list keeps the ones it has by default.
    if (m_options.listTimers) listOptions.timers = m_options.listTimers;
    listOptions.reduceMotion = m_options.reduceMotion;
    m_list = new ChatMessageList([this](const ChatListItem& item, bool mine) { return message(item, mine); },
                                 u"user"_s, std::move(listOptions));
    // An answer whose text grew keeps its bubble, and with it the laid-out
    // Markdown of its text: only the text's growth is laid out, and what
    // shows under the text is drawn again when that changed.
    m_list->setUpdater([this](QWidget* row, const ChatListItem& before, const ChatListItem& after) {
        // Returning false declines the update in place. A bubble has no text widget while its text
        // is empty, so the first words of an answer, or the loss of all its text, need a new row.
        if (before.text.isEmpty() || after.text.isEmpty()) return false;
        const AiMessage& was = before.message;
        const AiMessage& now = after.message;
        // These fields decide the colour, model label and image above the text. None of that is
        // redrawn by the update, so a change here calls for a new row.
        if (was.role != now.role || was.provider != now.provider || was.model != now.model ||
            was.attachedImage != now.attachedImage) {
            return false;
        }
        // Present in answers only; a user's own message has a plain label instead and is declined
        // here.
        auto* text = row->findChild<ChatMarkdownView*>(u"messageMarkdown"_s);
        if (!text) return false;
        if (before.text != after.text) text->setAnswer(after.text);
        // Puts the new text into the old message and compares. If "Ab" became "Abc" and nothing
        // else changed, the two are equal and the tail stays. A new status, error, chart or
        // artifact makes them differ, and the tail is drawn again.
        AiMessage grown = was;
        grown.content = now.content;
        if (grown == now) return true;
        // The changed row is mostly the last one.
        const QList<ChatListItem>& items = m_list->items();
        for (int i = int(items.size()) - 1; i >= 0; --i) {
            // The index counts only if the list still holds `row` at that place; otherwise the
            // tail of another message would be redrawn.
            if (items.at(i).id == after.id) return m_list->rowWidget(i) == row && refreshTail(i);
        }
        return false;
    });
    v->addWidget(m_list, 1);
}

void AiChatContent::addErrorRow(QVBoxLayout* v) {
    // Error row.
    m_errorRow = new QWidget;
    auto* er = new QHBoxLayout(m_errorRow);
    er->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceXs, metrics::kSpaceSm, 0);
    m_errorText = label({}, &ColorScheme::error);
    m_errorText->setObjectName(u"chatError"_s);
    er->addWidget(m_errorText, 1);
    QPushButton* retrySave = textButton(u"重试保存"_s);
    retrySave->setObjectName(u"retrySave"_s);
    connect(retrySave, &QPushButton::clicked, this, [this] {
        // Checked at the click as well, because the button's enabled state dates from the last
        // refresh.
        if (!m_controller->busy()) m_controller->retrySave();
    });
    m_retrySave = retrySave;
    er->addWidget(retrySave);
    v->addWidget(m_errorRow);
}

void AiChatContent::addDraftImageRow(QVBoxLayout* v) {
    // Draft image.
    m_draftImageRow = new QWidget;
    m_draftImageBox = new QVBoxLayout(m_draftImageRow);
    m_draftImageBox->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceXs, 0, 0);
    v->addWidget(m_draftImageRow);
}

void AiChatContent::addCaseRows(QVBoxLayout* v) {
    // Case rows.
    m_caseLabelRow = new QWidget;
    auto* cl = new QHBoxLayout(m_caseLabelRow);
    cl->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceXs, metrics::kSpaceLg, 0);
    auto* attach = new QLabel;
    followIcon(attach, MaterialIcon::attachFile, &ColorScheme::onSurfaceVariant, 16);
    cl->addWidget(attach);
    m_caseLabel = new ElidedText;
    m_caseLabel->setObjectName(u"caseLabel"_s);
    cl->addWidget(m_caseLabel, 1);
    v->addWidget(m_caseLabelRow);
    auto* chipScroll = new QScrollArea;
    // Tab goes to the question chips; the strip shows no focus of its own.
    chipScroll->setFocusPolicy(Qt::NoFocus);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setFixedHeight(48);
    m_caseChips = new QWidget;
    m_caseChips->setObjectName(u"caseQuestions"_s);
    // setWidget puts the chips under the viewport, whose parent is the scroll area. refreshChrome
    // relies on these two levels when it shows or hides the strip through m_caseChips.
    chipScroll->setWidget(m_caseChips);
    chipScroll->viewport()->setAutoFillBackground(false);
    m_caseChips->setAutoFillBackground(false);
    m_caseChipBox = nullptr;
    // Constructed with the widget as parent, the layout installs itself, so it is reached through
    // layout() from here on.
    new QHBoxLayout(m_caseChips);
    m_caseChips->layout()->setContentsMargins(metrics::kSpaceLg, 0, metrics::kSpaceLg, 0);
    v->addWidget(chipScroll);
    chipScroll->setObjectName(u"caseQuestionRow"_s);
}

void AiChatContent::addComposer(QVBoxLayout* v) {
    // Composer.
    auto* composer = new QWidget;
    composer->setObjectName(u"chatComposer"_s);
    auto* co = new QHBoxLayout(composer);
    co->setContentsMargins(metrics::kSpaceSm, metrics::kSpaceSm, metrics::kSpaceSm, 0);
    co->setSpacing(metrics::kSpaceXs);
    m_imageButton = new IconButton(MaterialIcon::addPhotoAlternate, u"上传图片"_s);
    connect(m_imageButton, &IconButton::clicked, this, &AiChatContent::pickImage);
    co->addWidget(m_imageButton, 0, Qt::AlignBottom);
    m_imageSpinner = new CircularProgressIndicator(20, 2.5);
    m_imageSpinner->setToolTip(u"上传图片"_s);
    m_imageSpinner->hide();
    co->addWidget(m_imageSpinner, 0, Qt::AlignBottom);
    m_input = new QPlainTextEdit;
    m_input->setObjectName(u"chatInput"_s);
    m_input->setDocument(m_draft);
    // Tab moves on to the next control instead of entering a tab character into the question.
    m_input->setTabChangesFocus(true);
    m_input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int line = m_input->fontMetrics().lineSpacing();
    m_input->setMinimumHeight(line + 20);
    m_input->setMaximumHeight(line * 5 + 20);
    m_input->setFixedHeight(line + 20);
    // The field grows with the text up to five lines, with 20 added for its frame and margins. At
    // a line spacing of 18, three lines give 74, and nine are clamped to five and give 110. The
    // send button is updated here too, since typing sends no signal from the controller.
    connect(m_draft, &QTextDocument::contentsChanged, this, [this, line] {
        const int lines = std::clamp(m_draft->lineCount(), 1, 5);
        m_input->setFixedHeight(line * lines + 20);
        updateSendButton();
    });
    co->addWidget(m_input, 1);
    m_send = new IconButton(MaterialIcon::arrowUpward, u"发送"_s);
    m_send->setObjectName(u"chatSend"_s);
    connect(m_send, &IconButton::clicked, this, [this] {
        // One button serves both purposes. While an answer is being made it stops it; in the other
        // cases send() applies its own checks, so a click at the wrong moment does nothing.
        if (m_controller->busy() && !m_controller->savingChart()) m_controller->stop();
        else send();
    });
    co->addWidget(m_send, 0, Qt::AlignBottom);
    v->addWidget(composer);
}

void AiChatContent::connectChat() {
    connect(m_controller.get(), &AiChatController::changed, this, &AiChatContent::changed);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, [this] {
        // Message buttons and their icons were coloured when built, so the rows and the empty view
        // are made anew for the new theme.
        m_list->rebuildAll();
        m_emptyView = emptyState();
        m_list->setEmptyState(m_emptyView);
        refreshChrome();
    });
    connect(m_presentation, &AiChatPresentation::openingBookChanged, this, [this] {
        // Book buttons and source cards are built enabled or disabled according to openingBook, so
        // they need new rows when it flips.
        if (shown()) m_list->rebuildAll();
    });
    // The page is the handler the tools reach while it is shown.
    QPointer<AiChatContent> self(this);
    // The returned token is kept so that the destructor can detach this handler. The lambda holds
    // a guarded pointer, and a request arriving after the page has gone gets a failed future with
    // a text for the user.
    m_attachment = m_coordinator->attach([self](const QString& kind, const OrderedJson& payload) {
        if (!self) return QtFuture::makeExceptionalFuture<OrderedJson>(
            std::make_exception_ptr(AiRequestException(u"请回到 AI 对话页面继续。"_s)));
        return self->m_presentation->present(kind, payload);
    });
    refreshMessages();
    // Waits for the event loop so that the page can first be placed in its route and laid out; the
    // jump to the end needs the real row heights. The first refresh above does not ask shown(),
    // whose answer may not hold yet during construction.
    QTimer::singleShot(0, this, [this] {
        if (shown()) changed();
        if (shown()) m_list->jumpToEnd();
    });
}

AiChatContent::~AiChatContent() {
    // The controller is shared and may live longer than the page. Its signals are cut off first,
    // so that none arrives while the page is being taken apart.
    if (m_controller) disconnect(m_controller.get(), nullptr, this, nullptr);
    if (m_coordinator) m_coordinator->detach(m_attachment);
    // The opener's draft outlives the page; it must not point at a dead editor.
    if (!m_ownsDraft && m_input) m_input->setDocument(nullptr);
}

// Whether the page is the active route. Outside any navigator it counts as shown; inside one but
// without a route it does not. Callbacks that finish late use this to leave a covered page alone.
bool AiChatContent::shown() const {
    if (Navigator::of(this)) {
        Route* route = Navigator::routeOf(this);
        return route && route->isActive();
    }
    return true;
}

// Stricter than the controller's own idle: an image being picked also blocks sending, switching
// conversation and picking again.
bool AiChatContent::idle() const { return m_controller->idle() && !m_pickingImage; }

namespace {

// The text is the full content and the message is cut down by shownPart, so comparing two items
// sees only what a row can show.
ChatListItem itemOf(const AiMessage& m) { return {m.id, m.role, m.createdAt.clockMicros(), m.content, shownPart(m)}; }

}  // namespace

void AiChatContent::changed() {
    if (!shown()) return;
    const qint64 now = m_clock.elapsed();
    // Each change refreshes the rows, but at most one refresh a second is measured for the log.
    // After a measurement at 5000, a change at 5400 just refreshes, while one at 6000 is measured
    // again, since 1000 is no longer below the limit. This keeps a fast stream of text from
    // filling the log.
    if (now - m_lastMeasuredMs < 1000) {
        refreshMessages();
        return;
    }
    m_lastMeasuredMs = now;
    const qint64 count = m_controller->messages().size();
    if (auto log = DiagnosticLog::instance()) {
        // measure runs the refresh itself, so there must be no second call beside it.
        log->measure(DiagnosticOperation::chatRefresh, [this] { refreshMessages(); }, count);
    } else {
        refreshMessages();
    }
}

void AiChatContent::refreshMessages() {
    // Asked before the rows change. Afterwards the new heights would already have moved the end
    // away from the reader.
    const bool nearEnd = m_list->nearEnd();
    // What the rows show of the controller beyond their items: the flags that
    // enable their buttons and the status line of a streaming answer.
    const QString chromeKey = QStringLiteral("%1%2%3%4|%5")
                                  .arg(m_controller->busy())
                                  .arg(m_controller->unsaved())
                                  .arg(m_controller->switchingCase())
                                  .arg(m_controller->savingChart())
                                  .arg(m_controller->statusLine());
    const QList<AiMessage> messages = m_controller->messages();
    // Only the last answer offers to answer again: when another message is
    // last now, the row that was last and the row that now is, when it was
    // shown before, change their buttons. Both are looked for from the end,
    // where messages come and go. (A copy of the shown items kept over the
    // change would make the list copy every item at its first change.)
    const auto indexIn = [](const QList<ChatListItem>& list, const QString& id) {
        for (qsizetype i = list.size() - 1; i >= 0; --i)
            if (list.at(i).id == id) return i;
        return qsizetype(-1);
    };
    const QString lastBefore = m_list->items().isEmpty() ? QString() : m_list->items().last().id;
    const QString lastNow = messages.isEmpty() ? QString() : messages.last().id;
    // When c is added after a and b, b was last and c is now; b has to lose its retry button, and
    // c gets a new row anyway. When c is removed again, c is no longer found and b, which was
    // already shown, has to gain the button.
    const bool lastMoved = !m_list->items().isEmpty() && !messages.isEmpty() && lastBefore != lastNow;
    const bool lastNowShown = lastMoved && indexIn(m_list->items(), lastNow) >= 0;
    // Only the messages the list does not show as they are now are made
    // into items.
    const ChatMessageList::Change change = m_list->setItems(
        m_controller->messageRevisions(), [&messages](qsizetype i) { return itemOf(messages.at(i)); });
    // Taken after the change, so the indices below fit the rows as they are now.
    const QList<ChatListItem> items = m_list->items();
    if (change == ChatMessageList::Change::spliced && lastMoved) {
        // refreshTail reports false for a row it cannot update in place, and the row is then
        // rebuilt whole. A message that has left the list gives -1 and is skipped.
        if (const qsizetype was = indexIn(items, lastBefore); was >= 0 && !refreshTail(int(was)))
            m_list->rebuildRow(int(was));
        if (lastNowShown && !refreshTail(int(items.size() - 1))) m_list->rebuildRow(int(items.size() - 1));
    }
    if (chromeKey != m_chromeKey) {
        // True when the four flags before the first bar are as they were, so only the status line
        // differs. Going from "1000|A" to "1000|B" redraws streaming rows alone; going from
        // "1000|A" to "0000|" also redraws chart cards and the last row.
        const bool flagsOnly = chromeKey.section(u'|', 0, 0) == m_chromeKey.section(u'|', 0, 0);
        m_chromeKey = chromeKey;
        // After a whole change the rows were just built and already show the present flags.
        if (change != ChatMessageList::Change::whole) {
            // Only some rows show the controller's state: a streaming answer
            // its status line; chart cards and the last answer's retry button
            // its flags. The others stay as they are.
            for (int i = 0; i < items.size(); ++i) {
                const AiMessage& message = items.at(i).message;
                const bool streaming = message.status == AiMessageStatus::streaming;
                const bool usesFlags = message.chartData.has_value() || i == items.size() - 1;
                if ((streaming || (!flagsOnly && usesFlags)) && !refreshTail(i)) m_list->rebuildRow(i);
            }
        }
    }
    refreshChrome();
    if (nearEnd && change == ChatMessageList::Change::spliced) {
        // Messages came or went at the end the reader is at: the list glides
        // there along with the rows.
        m_list->followEnd();
    } else if (nearEnd || change == ChatMessageList::Change::whole) {
        // Jumps on the next turn of the event loop, when the new rows have their heights. After a
        // whole change this happens even if the reader was not near the end, since the rows are no
        // longer the ones being read.
        QPointer<AiChatContent> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->shown()) self->m_list->jumpToEnd();
        });
    }
}

// Brings everything around the messages in line with the controller. It may run at any time and as
// often as needed, since it derives the state anew from the controller and m_pickingImage and
// keeps nothing between calls except the empty view and its key.
void AiChatContent::refreshChrome() {
    const bool isIdle = idle();
    m_historyButton->setEnabled(isIdle);
    m_newButton->setEnabled(isIdle);

    const auto& error = m_controller->errorText();
    m_errorRow->setVisible(error.has_value());
    m_errorText->setText(error.value_or(QString()));
    m_retrySave->setVisible(m_controller->unsaved());
    m_retrySave->setEnabled(!m_controller->busy());

    // Draft image.
    while (QLayoutItem* item = m_draftImageBox->takeAt(0)) {
        // The widget is deleted later, because a click on the remove button may be what led to
        // this refresh.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (const auto& image = m_controller->draftImage()) {
        auto* box = new QWidget;
        box->setFixedSize(88, 88);
        auto* view = new AiImageView(m_container, *image, {}, box);
        view->setGeometry(0, 0, 88, 88);
        auto* remove = new IconButton(MaterialIcon::close, u"移除图片"_s, box);
        remove->setObjectName(u"removeDraftImage"_s);
        // Puts the button, 32 square, into the upper right corner of the picture: its left edge is
        // at 88 - 32 = 56.
        remove->setGeometry(88 - 32, 0, 32, 32);
        remove->setEnabled(isIdle);
        connect(remove, &IconButton::clicked, this, [this] {
            if (idle()) m_controller->setDraftImage(std::nullopt);
        });
        m_draftImageBox->addWidget(box, 0, Qt::AlignLeft);
    }
    m_draftImageRow->setVisible(m_controller->draftImage().has_value());

    // Case rows.
    const auto& context = m_controller->caseContext();
    const bool hasMessages = !m_controller->messages().isEmpty();
    // The label appears only once there are messages. Before that the empty view already presents
    // the case with its chart card.
    m_caseLabelRow->setVisible(context && hasMessages);
    // Two levels up from the chips is the scroll area that forms the strip; hiding just the chips
    // would leave its 48 pixels of height behind.
    m_caseChips->parentWidget()->parentWidget()->setVisible(context.has_value());
    if (context) {
        m_caseLabel->setText(ai_chat_texts::caseLabel(*context));
        QLayout* chips = m_caseChips->layout();
        while (QLayoutItem* item = chips->takeAt(0)) {
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        // The chips are made again on each refresh, with the enabled state of this moment. Their
        // handlers hold a copy of the question, so they do not depend on the case staying open.
        for (const QString& question : context->questions()) {
            auto* chip = new Chip(question);
            chip->setEnabled(isIdle);
            connect(chip, &Chip::clicked, this, [this, question] { askCase(question); });
            chips->addWidget(chip);
        }
        static_cast<QHBoxLayout*>(chips)->addStretch(1);
    }

    // Empty state, drawn again when the case changes.
    const QString emptyKey = context ? context->key() + u'\n' + context->chartData() : QString();
    // This refresh runs for each piece of a streaming answer, so the view is rebuilt only when the
    // case or its chart text differs. The second test covers the moment when there is no view yet,
    // even if both keys are empty.
    if (emptyKey != m_emptyKey || !m_emptyView) {
        m_emptyKey = emptyKey;
        m_emptyView = emptyState();
        m_list->setEmptyState(m_emptyView);
    }

    // Composer.
    m_imageButton->setVisible(!m_pickingImage);
    // The spinner takes the place of the image button while a file is being chosen and stored.
    m_imageSpinner->setVisible(m_pickingImage);
    m_imageButton->setEnabled(isIdle);
    m_input->setPlaceholderText(context ? u"想问些什么？"_s : u"查案例、排盘、问知识…"_s);
    updateSendButton();
}

// Saving a chart is tested before busy: both show the stop icon, but a save cannot be stopped, so
// the button is disabled for it. In the remaining case the button sends.
void AiChatContent::updateSendButton() {
    if (m_controller->savingChart()) {
        m_send->setMaterialIcon(MaterialIcon::stop);
        m_send->setToolTip(u"正在保存案例"_s);
        m_send->setEnabled(false);
    } else if (m_controller->busy()) {
        m_send->setMaterialIcon(MaterialIcon::stop);
        m_send->setToolTip(u"停止生成"_s);
        m_send->setEnabled(true);
    } else {
        m_send->setMaterialIcon(MaterialIcon::arrowUpward);
        m_send->setToolTip(u"发送"_s);
        // Spaces and line breaks alone are no question, but an image without text can be sent.
        const bool hasInput = !m_draft->toPlainText().trimmed().isEmpty() || m_controller->draftImage().has_value();
        m_send->setEnabled(!m_controller->unsaved() && !m_controller->switchingCase() && !m_pickingImage && hasInput);
    }
}

void AiChatContent::mousePressEvent(QMouseEvent* event) {
    // A tap outside the composer takes the focus away from it.
    if (m_input->hasFocus()) m_input->clearFocus();
    // The base class still gets the event, so a press is passed on as in any other widget.
    QWidget::mousePressEvent(event);
}

void AiChatContent::send() {
    const QString text = m_draft->toPlainText();
    if (text.trimmed().isEmpty() && !m_controller->draftImage()) return;
    // Returns before the draft is cleared, so a press at the wrong moment costs the user nothing.
    if (!idle() || !shown()) return;
    // The field is emptied at once and not when the answer starts. The copy in `text` is what goes
    // out, untrimmed, and what comes back if the controller refuses.
    m_draft->clear();
    AiChatController::SendOptions options;
    options.image = m_controller->draftImage();
    // The page and the draft are guarded separately, since an opener's draft outlives the page.
    // qApp as context runs the continuation on the UI thread, even after the page has gone.
    QPointer<AiChatContent> self(this);
    QPointer<QTextDocument> draft(m_draft);
    m_controller->send(text, options).then(qApp, [self, draft, text](bool started) {
        // A refused question comes back into the field, unless the user has
        // typed something new meanwhile.
        if (!started && self && self->shown() && draft && draft->isEmpty()) draft->setPlainText(text);
    });
}

// Sends a prepared question for the open case. A picked image goes along with it, while text the
// user has begun in the field stays there.
void AiChatContent::askCase(const QString& question) {
    if (!idle() || !shown()) return;
    AiChatController::SendOptions options;
    options.image = m_controller->draftImage();
    m_controller->send(question, options);
}

void AiChatContent::pickImage() {
    if (!idle()) return;
    // Set before anything else can run: the file dialog may keep the event loop going, and idle()
    // must already refuse a second pick or a send. The refresh shows the spinner.
    m_pickingImage = true;
    refreshChrome();
    const AiImageStore* store = m_container.read(aiImageStoreProvider);
    // The provider may supply no store; the shared one is used then.
    if (!store) store = &AiImageStore::instance();
    FileDialogService* dialogs = m_options.dialogs ? m_options.dialogs : &FileDialogService::platform();
    QPointer<AiChatContent> self(this);
    auto choose = [self, dialogs]() -> QString {
        if (!self) return {};
        const auto files = dialogs->openFiles(self, u"选择图片"_s, {u"jpg"_s, u"jpeg"_s, u"png"_s, u"webp"_s});
        // A cancelled dialog and a file without a local path both give the empty path.
        if (files.isEmpty() || !files.first().location.isLocalFile()) return {};
        return files.first().location.toLocalFile();
    };
    QFuture<std::optional<AiImage>> picked;
    // An exception thrown directly by pick is turned into a failed future, so both kinds of
    // failure end in the one handler below.
    try {
        picked = store->pick(choose);
    } catch (...) {
        picked = QtFuture::makeExceptionalFuture<std::optional<AiImage>>(std::current_exception());
    }
    std::weak_ptr<AiChatController> controller = m_controller;
    picked
        .then(qApp,
              [self, store, controller](const std::optional<AiImage>& image) {
                  if (image) {
                      auto c = controller.lock();
                      // A page closed meanwhile never gets the image: its file goes again.
                      if (!self || !self->shown() || !c) store->remove(*image);
                      else c->setDraftImage(*image);
                  }
                  // Reached with or without an image, so cancelling the dialog also brings the
                  // image button back.
                  if (self && self->shown()) {
                      self->m_pickingImage = false;
                      self->refreshChrome();
                  }
              })
        .onFailed(qApp, [self](const std::exception& error) {
            if (!self || !self->shown()) return;
            // A request exception brings a message to show as it is; anything else gets the
            // general text.
            const auto* request = dynamic_cast<const AiRequestException*>(&error);
            snack_bar::show(self, request ? request->message() : u"无法选择图片，请重试。"_s);
            self->m_pickingImage = false;
            self->refreshChrome();
        });
}

void AiChatContent::showHistory() {
    if (!idle()) return;
    // A box shared by the sheet and the handler below. The sheet fills it before its route
    // finishes, and the handler can still read it after the sheet has been deleted.
    auto chosen = std::make_shared<std::optional<AiConversation>>();
    auto* sheet = new AiChatHistorySheet(m_container, m_controller, chosen);
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        // The sheet has no parent yet, and without a navigator nobody takes it over, so it is
        // deleted here.
        delete sheet;
        return;
    }
    // The sheet covers seven tenths of the navigator, cut to a whole pixel: a height of 705 gives
    // 493.
    sheet->setFixedHeight(int(navigator->height() * 0.7));
    Route* route = navigator->pushPopup(sheet, u"chatHistory"_s, PopupOptions{.placement = PopupOptions::Placement::bottom});
    QPointer<AiChatContent> self(this);
    connect(route, &Route::finished, this, [self, chosen] {
        // The box is still empty when the sheet was closed without a choice; the draft and the
        // open conversation are then left as they are.
        if (!self || !self->shown() || !*chosen) return;
        self->m_draft->clear();
        self->m_controller->open(**chosen);
    });
}

void AiChatContent::openSettings() {
    // Without a navigator around the page there is nowhere to push to, and the click does nothing.
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(linked_pages::aiSettingsPage(m_container), QString::fromLatin1(linked_pages::kAiSettingsRoute));
    }
}

void AiChatContent::saveChart(const QString& messageId, const QString& chartJson) {
    // Asks for the latest form of the chart, which supplies the kind and the name to start with.
    // If there is none, no dialog opens.
    const std::optional<AiChart> latest = m_controller->latestChart(chartJson);
    if (!latest) return;
    const bool bazi = latest->isBazi();
    auto* field = new OutlinedTextField;
    field->setObjectName(u"saveCaseName"_s);
    field->setLabelText(bazi ? u"姓名"_s : u"所问事情"_s);
    field->setHintText(bazi ? u"可留空"_s : u"例如：求职能否成功"_s);
    // The limit is set before the text, so a longer subject is cut to 120 characters as it is
    // filled in.
    field->lineEdit()->setMaxLength(120);
    field->lineEdit()->setText(latest->subject().value_or(QString()));
    auto* dialog = new AlertDialog(u"保存案例"_s, field);
    dialog->addAction(u"取消"_s, QVariant());
    QPushButton* save = dialog->addButton(u"保存"_s, ButtonVariant::filled);
    QPointer<QLineEdit> edit(field->lineEdit());
    connect(save, &QPushButton::clicked, dialog, [dialog, edit] {
        // Ends the dialog with the trimmed name. The name may be empty and is still a string,
        // which is how the handler below tells saving from cancelling.
        dialog->finish(edit ? edit->text().trimmed() : QString());
    });
    Route* route = showAlertDialog(this, dialog, u"saveChart"_s);
    if (!route) return;
    // The focus is set on the next turn, when the dialog is up. The field is the timer's context,
    // so nothing happens if it has gone by then.
    QTimer::singleShot(0, edit, [edit] {
        if (edit) edit->setFocus();
    });
    QPointer<AiChatContent> self(this);
    connect(route, &Route::finished, this, [self, messageId, latest = *latest](const QVariant& result) {
        // Cancel finishes with an invalid QVariant and so stops here, while an empty name passes
        // and the case is saved without one.
        if (!self || !self->shown() || result.typeId() != QMetaType::QString) return;
        const QString name = result.toString();
        QPointer<AiChatPresentation> presentation(self->m_presentation);
        ProviderContainer* container = &self->m_container;
        // The saver holds the container, the name and the chart but not the page, so the
        // controller can call it even if the page has closed. The chart text comes from the
        // controller at that moment.
        AiChatController::ChartSaver saver = [container, name, latest](const QString& chart) {
            return AiChatPresentation::saveChartAsCase(*container, chart, name, latest);
        };
        self->m_controller->saveChart(messageId, saver);
    });
}

void AiChatContent::openBookSource(const OrderedJson& source) {
    // One book at a time: a second click that slips in before the rows are redrawn with disabled
    // buttons is ignored.
    if (m_presentation->openingBook()) return;
    QPointer<AiChatContent> self(this);
    m_presentation->present(QString::fromLatin1(presentation_kind::kBook), source)
        .onFailed(qApp, [self](const std::exception& error) {
            // The handler must return a value of the future's own type, so it gives an empty
            // object in either case.
            if (!self || !self->shown()) return OrderedJson();
            QString text = u"暂时无法打开 PDF，请重试"_s;
            // These two exception types carry a text for the user; any other failure shows the
            // general line above.
            if (const auto* request = dynamic_cast<const AiRequestException*>(&error)) text = request->message();
            else if (const auto* library = dynamic_cast<const LibraryException*>(&error)) text = library->message();
            snack_bar::show(self, text);
            return OrderedJson();
        });
}

// ---- one message ----------------------------------------------------------

QWidget* AiChatContent::message(const ChatListItem& item, bool mine) {
    // Builds a row from the top: model label for answers, image, text, then the tail. The first
    // three form the head and stay when the tail is redrawn, so whatever can change after the row
    // is built belongs in addTail.
    const AiMessage& m = item.message;
    auto* bubble = new Bubble(mine);
    bubble->setProperty("messageId", item.id);
    auto* v = new QVBoxLayout(bubble);
    v->setContentsMargins(metrics::kSpaceMd, metrics::kSpaceSm, metrics::kSpaceMd, metrics::kSpaceSm);
    v->setSpacing(metrics::kSpaceXs);

    if (!mine) {
        QLabel* modelLabel = label(ai_chat_texts::modelLabel(m.provider, m.model), &ColorScheme::primary, 12);
        modelLabel->setObjectName(u"modelLabel"_s);
        v->addWidget(modelLabel);
    }
    if (m.attachedImage) {
        // The picture gets a fixed box, so the row's height is known before the image has loaded
        // and the list does not shift.
        auto* box = new QWidget;
        box->setFixedSize(176, 160);
        auto* view = new AiImageView(m_container, *m.attachedImage, {}, box);
        view->setGeometry(0, 0, 176, 160);
        v->addWidget(box);
    }
    if (!item.text.isEmpty()) {
        // The user's words are shown exactly as typed, in a selectable plain label. An answer goes
        // through the Markdown view, whose object name the list's updater looks for.
        if (mine) {
            auto* text = new OwnMessageText(item.text);
            text->setWordWrap(true);
            text->setTextFormat(Qt::PlainText);
            followColour(text, &ColorScheme::onPrimaryContainer);
            text->setObjectName(u"messageText"_s);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            v->addWidget(text);
        } else {
            auto* text = new ChatMarkdownView;
            text->setObjectName(u"messageMarkdown"_s);
            text->setAnswer(item.text);
            v->addWidget(text);
        }
    }
    // Where the tail starts, so it can be drawn again on its own.
    bubble->setProperty(kTailAt, v->count());
    // The index just stored is the number of parts above. An answer with a model label and text
    // has two, so its tail begins at 2; the user's own plain question has one, and its tail begins
    // at 1.
    addTail(v, item, mine);
    return bubble;
}

// Adds the parts that depend on the run or on the controller: chart card, artifacts, status, error
// and buttons. It appends to `v` and removes nothing; refreshTail clears the old tail before
// calling it.
void AiChatContent::addTail(QVBoxLayout* v, const ChatListItem& item, bool mine) {
    const AiMessage& m = item.message;
    // An answer shows its chart whenever it has one. A user's message does so only with a case key
    // in its run state.
    if (m.chartData && (!mine || runStateField(m, "caseConversationKey"))) {
        // A chart text that does not read shows no card.
        if (const std::optional<AiChart> chart = AiChart::ofMessage(m)) {
            AiChartCard::Actions actions;
            // The card gets its actions only while the controller is idle. refreshMessages redraws
            // rows with a chart when the flags change, and that is how the actions come and go.
            if (m_controller->idle()) {
                const QString id = item.id;
                // Copied by value, as the handlers run long after the item passed in here may have
                // been replaced.
                const QString chartJson = *m.chartData;
                actions.onAnalyze = [this, chartJson] {
                    AiChatController::SendOptions options;
                    options.chartData = chartJson;
                    m_controller->send(u"请分析这张盘"_s, options);
                };
                actions.onSaveCase = [this, id, chartJson] { saveChart(id, chartJson); };
                actions.onOpen = [this, chart = *chart] { m_presentation->openChart(chart, true); };
            }
            v->addWidget(new AiChartCard(*chart, actions, !mine));
        }
    }
    if (!mine) {
        for (QWidget* view : artifacts(item)) v->addWidget(view);
    }
    if (m.status == AiMessageStatus::streaming) {
        // The controller's status line is used when it has one, with a general text in its place
        // until then.
        const QString line = m_controller->statusLine().isEmpty() ? u"正在回答…"_s : m_controller->statusLine();
        QLabel* l = label(line, &ColorScheme::onSurfaceVariant, 13);
        l->setObjectName(u"messageStatus"_s);
        v->addWidget(l);
    } else if (m.status == AiMessageStatus::stopped) {
        QLabel* l = label(u"已停止生成"_s, &ColorScheme::onSurfaceVariant, 13);
        l->setObjectName(u"messageStatus"_s);
        v->addWidget(l);
    }
    // Independent of the status above, so a stopped answer can show both lines.
    if (m.error) {
        QLabel* l = label(*m.error, &ColorScheme::error, 13);
        l->setObjectName(u"messageError"_s);
        v->addWidget(l);
    }
    // An answer still being written has no buttons. When it ends, its status changes, the updater
    // sees the difference and the tail is drawn again with them.
    if (!mine && m.status != AiMessageStatus::streaming) {
        auto* row = new QHBoxLayout;
        row->setSpacing(metrics::kSpaceXs);
        if (!item.text.isEmpty()) {
            auto* copy = new IconButton(MaterialIcon::contentCopy, u"复制回答"_s);
            copy->setObjectName(u"copyAnswer"_s);
            // The text is fixed when the button is made. That holds because the button first
            // appears after streaming has ended.
            const QString text = item.text;
            connect(copy, &IconButton::clicked, this, [this, text] {
                QGuiApplication::clipboard()->setText(text);
                snack_bar::show(this, u"已复制"_s, std::chrono::seconds(4));
            });
            row->addWidget(copy);
        }
        const QList<AiMessage> messages = m_controller->messages();
        // Decided against the controller's messages. When another message becomes the last,
        // refreshMessages redraws both rows concerned.
        const bool last = !messages.isEmpty() && messages.last().id == item.id;
        if (last) {
            // An unfinished answer that already has artifacts offers to continue instead of to
            // start over. Only the label differs; both call retry().
            const bool resume = runStateField(m, "artifacts") && m.status != AiMessageStatus::complete;
            QPushButton* retry = textButton(resume ? u"继续任务"_s : u"重新回答"_s, MaterialIcon::refresh);
            retry->setObjectName(u"retryAnswer"_s);
            retry->setEnabled(m_controller->idle());
            connect(retry, &QPushButton::clicked, this, [this] {
                if (shown()) m_controller->retry();
            });
            row->addWidget(retry);
        }
        row->addStretch(1);
        v->addLayout(row);
    }
}

// Replaces everything below a message's text and leaves the text widget untouched. Returns false
// when the index is past the end, the row has no widget or no bubble with a tail mark is found;
// the caller then rebuilds the row.
bool AiChatContent::refreshTail(int index) {
    QWidget* row = m_list->rowWidget(index);
    if (!row || index >= m_list->items().size()) return false;
    const ChatListItem& item = m_list->items().at(index);
    auto* bubble = row->findChild<Bubble*>(u"chatBubble"_s, Qt::FindDirectChildrenOnly);
    auto* v = bubble ? qobject_cast<QVBoxLayout*>(bubble->layout()) : nullptr;
    const QVariant tailAt = bubble ? bubble->property(kTailAt) : QVariant();
    if (!v || !tailAt.isValid()) return false;
    const int at = tailAt.toInt();
    // Taken out of the bubble now and deleted later: a button of the tail may
    // be the one whose click led here.
    // Moved to a hidden holder in the same window rather than out of it: a
    // widget leaving its window is taken out of the window's focus chain by
    // a walk over every widget of the chat.
    if (!m_retired) {
        m_retired = new QWidget(this);
        m_retired->hide();
    }
    const auto drop = [this](QWidget* w) {
        // Hidden first, so the old parts do not show beside the new ones until the event loop
        // deletes them.
        w->hide();
        w->setParent(m_retired);
        w->deleteLater();
    };
    // Takes at the same index again and again, as the rest moves up each time. With five parts and
    // the tail at 2, three are taken and the two of the head remain.
    while (QLayoutItem* taken = v->takeAt(at)) {
        if (QWidget* w = taken->widget()) {
            drop(w);
        } else if (QLayout* inner = taken->layout()) {
            // The buttons stand in a nested layout but are children of the bubble, so deleting the
            // layout would leave them on screen. Each one is dropped on its own; a stretch has no
            // widget and just loses its item.
            while (QLayoutItem* part = inner->takeAt(0)) {
                if (QWidget* w = part->widget()) drop(w);
                delete part;
            }
        }
        delete taken;
    }
    // Appends at the end, which is now where the old tail began, so the stored index stays right
    // for the next time.
    addTail(v, item, item.author == u"user"_s);
    return true;
}

// Makes the views for the artifacts in a message's run state, in their stored order. They have no
// parent yet; the caller puts them into the layout. A kind not handled below adds nothing, and a
// list that is missing or not an array gives no views.
QList<QWidget*> AiChatContent::artifacts(const ChatListItem& item) {
    QList<QWidget*> views;
    const OrderedJson* list = runStateField(item.message, "artifacts");
    if (!list || !list->is_array()) return views;
    // Read once, so all the book controls of a row agree. The row is rebuilt when the value
    // changes.
    const bool bookFree = !m_presentation->openingBook();
    // Covers all the source lists of the message, not just one, so a passage found by two searches
    // is shown once, under the first.
    QSet<QString> shownSources;
    for (const OrderedJson& artifact : *list) {
        const QString kind = jsonText(artifact, "kind");
        if (kind == u"bookSources"_s) {
            const OrderedJson* sources = field(artifact, "sources");
            const QString query = jsonText(artifact, "query");
            if (sources && sources->is_array()) {
                for (const OrderedJson& source : *sources) {
                    const QString identity = ai_chat_texts::bookSourceIdentity(source);
                    if (shownSources.contains(identity)) continue;
                    shownSources.insert(identity);
                    const OrderedJson* page = field(source, "page");
                    std::function<void()> open;
                    // While a book is being opened `open` stays empty, which leaves the card
                    // without an action.
                    if (bookFree) open = [this, source] { openBookSource(source); };
                    // A page that is missing or not a whole number is passed as 0.
                    views.append(new AiBookSourceCard(jsonText(source, "title"),
                                                      page && page->is_number_integer() ? page->get<int>() : 0,
                                                      jsonText(source, "text"), query, open));
                }
            }
            if (const OrderedJson* message = field(artifact, "message"); message && message->is_string()) {
                views.append(label(jsonText(artifact, "message"), &ColorScheme::onSurfaceVariant, 13));
            }
            if (auto line = ai_chat_texts::searchedPagesLine(artifact)) {
                views.append(label(*line, &ColorScheme::onSurfaceVariant, 12));
            }
        } else if (kind == u"book"_s) {
            QPushButton* b = textButton(ai_chat_texts::bookButtonLabel(artifact), MaterialIcon::menuBook);
            b->setEnabled(bookFree);
            connect(b, &QPushButton::clicked, this, [this, artifact] { openBookSource(artifact); });
            views.append(b);
        } else if (kind == u"books"_s) {
            const OrderedJson* books = field(artifact, "books");
            if (books && books->is_array()) {
                for (const OrderedJson& book : *books) {
                    QPushButton* b = textButton(jsonText(book, "title"), MaterialIcon::menuBook);
                    b->setEnabled(bookFree);
                    connect(b, &QPushButton::clicked, this, [this, book] { openBookSource(book); });
                    views.append(b);
                }
            }
        } else if (kind == u"image"_s) {
            auto* box = new QWidget;
            auto* bv = new QVBoxLayout(box);
            bv->setContentsMargins(0, 0, 0, 0);
            const QString path = jsonText(artifact, "path");
            QImage image;
            // Only the chart images the assistant exported are read; a path
            // pointing anywhere else counts as cleaned up.
            if (AiChatPresentation::isExportedImage(path)) {
                QImageReader reader(path);
                // Applies the orientation stored in the file, which QImageReader ignores by
                // default.
                reader.setAutoTransform(true);
                image = reader.read();
            }
            // Covers both a path that was not accepted and a file that could not be read.
            if (image.isNull()) {
                QLabel* gone = label(u"图片已清理，请重新生成"_s, &ColorScheme::onSurfaceVariant, 13);
                gone->setObjectName(u"imageGone"_s);
                bv->addWidget(gone);
            } else {
                auto* picture = new QLabel;
                picture->setObjectName(u"chartImage"_s);
                // Only shrinks: an image of 960 × 600 becomes 480 × 300, while one 400 wide keeps
                // its size.
                const QImage scaled = image.width() > 480 ? image.scaledToWidth(480, Qt::SmoothTransformation) : image;
                picture->setPixmap(QPixmap::fromImage(scaled));
                bv->addWidget(picture);
            }
            QPushButton* share = textButton(u"分享图片"_s, MaterialIcon::share);
            share->setObjectName(u"shareImage"_s);
            connect(share, &QPushButton::clicked, this, [this, artifact] {
                // A failure of sharing is not shown on the page.
                m_presentation->present(QString::fromLatin1(presentation_kind::kShareFile), artifact)
                    .onFailed(qApp, [](const std::exception&) { return OrderedJson(); });
            });
            bv->addWidget(share, 0, Qt::AlignLeft);
            views.append(box);
        } else if (kind == u"mutation"_s) {
            const OrderedJson* receipt = field(artifact, "receipt");
            // Without a receipt the text is made from an empty object, so the line still appears.
            QLabel* l = label(ai_chat_texts::mutationLine(receipt ? *receipt : OrderedJson::object()),
                              &ColorScheme::onSurfaceVariant, 13);
            l->setObjectName(u"mutationLine"_s);
            views.append(l);
        }
    }
    return views;
}

// Builds what the list shows when there are no messages: the chart and summary of the open case,
// or else the welcome view with two sample questions. refreshChrome and the theme handler call it
// and pass the result to the list.
QWidget* AiChatContent::emptyState() {
    auto* view = new QWidget;
    view->setObjectName(u"chatEmptyState"_s);
    auto* v = new QVBoxLayout(view);
    v->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceXl, metrics::kSpaceLg, metrics::kSpaceLg);
    v->setSpacing(metrics::kSpaceMd);
    const auto& context = m_controller->caseContext();
    if (context) {
        // A case whose chart cannot be built leaves the view without a card. Letting the exception
        // out would break off the refresh that asked for the view.
        try {
            const AiChart chart = context->chart();
            v->addWidget(new AiChartCard(chart, {}, false));
            const QString summary = chart.caseSummary().value_or(QString());
            if (!summary.trimmed().isEmpty()) {
                QLabel* s = label(summary, &ColorScheme::onSurfaceVariant);
                s->setObjectName(u"caseSummary"_s);
                v->addWidget(s);
            }
        } catch (const std::exception&) {
        }
        v->addStretch(1);
        return view;
    }
    v->addStretch(1);
    auto* icon = new QLabel;
    followIcon(icon, MaterialIcon::autoAwesome, &ColorScheme::primary, 40);
    icon->setAlignment(Qt::AlignCenter);
    v->addWidget(icon);
    QLabel* title = label(u"苍岩六爻 · 松涧八字"_s, &ColorScheme::onSurface, 20);
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    QLabel* line = label(u"起卦、排盘、解读与案例管理"_s, &ColorScheme::onSurfaceVariant);
    line->setAlignment(Qt::AlignCenter);
    v->addWidget(line);
    auto* chips = new QHBoxLayout;
    chips->addStretch(1);
    for (const QString& question : {u"六爻中的用神是什么？"_s, u"如何理解八字中的十神？"_s}) {
        auto* chip = new Chip(question);
        // A suggestion goes into the field; the user sends it.
        connect(chip, &Chip::clicked, this, [this, question] { m_draft->setPlainText(question); });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    v->addLayout(chips);
    v->addStretch(1);
    return view;
}

}  // namespace qiwu::ui
