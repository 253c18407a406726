// How the chat page answers the assistant's tools when they need the screen:
// opening a feature page, a chart, a saved case or a book; confirming a
// deletion or a clearing; importing a PDF; exporting and sharing a chart
// image. The page attaches `present` to the presentation bridge while it is
// shown and uses the same requests for its own book and share buttons. It
// also opens a chart from a chat card.
//
// Every request first checks that the page is still shown and again after
// each wait; a failure of a called service reaches the asking tool as it is.
//
// Thread: UI thread. Owned by the chat page; it keeps no state between
// requests other than whether a book is opening or open in the reader.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "pages/pdf_reader_page.h"
#include "utils/json_types.h"
#include "utils/timer_source.h"

namespace qiwu {
class AiChart;
class ProviderContainer;
class LocalBookLibrary;
}  // namespace qiwu

namespace qiwu::ui {

class FileDialogService;

class AiChatPresentation : public QObject {
    Q_OBJECT
public:
    static constexpr int kBookOpenLimitMs = 30'000;

    struct Services {
        // The application's PDF library; the shared one when none.
        LocalBookLibrary* library = nullptr;
        // The platform's dialogs when none.
        FileDialogService* dialogs = nullptr;
        // Whether the running task was asked to stop.
        std::function<bool()> stopRequested;
        std::shared_ptr<TimerSource> timers = TimerSource::system();
        // What the reader opened from the chat works with.
        PdfReaderPage::Collaborators reader = PdfReaderPage::Collaborators::defaults();
    };

    // `page`: the chat page (its route and navigator are where things open).
    AiChatPresentation(QWidget* page, ProviderContainer& container, Services services);

    // Answers one request of a tool (or of the page's own buttons).
    QFuture<OrderedJson> present(const QString& kind, const OrderedJson& payload);
    // Opens a chart as its bazi or liuyao page: an unsaved chart as computed,
    // a saved one as its case. With `reportErrors` a failure is shown in a
    // snack bar, else it is passed on.
    QFuture<void> openChart(const AiChart& chart, bool reportErrors = true);

    // Stores the chart text of a message as a case named `label` in the
    // assistant's case store (AiChartCases::saveAsCase); gives the chart text
    // marked as that case.
    static QFuture<QString> saveChartAsCase(ProviderContainer& container, const QString& chartJson,
                                            const QString& label, const AiChart& latest);

    // A book is being opened, or is open in the reader, from the chat.
    bool openingBook() const { return m_openingBook; }

    // Whether a stored image path may be shown or shared: an existing file
    // inside the folder the chart images are exported to.
    static bool isExportedImage(const QString& path);

Q_SIGNALS:
    void openingBookChanged(bool opening);

private:
    bool shown() const;
    void setOpeningBook(bool opening);
    QFuture<OrderedJson> openBook(const OrderedJson& payload);
    QFuture<OrderedJson> shareFile(const OrderedJson& payload);
    QFuture<OrderedJson> confirm(const QString& title, const QString& text, const QString& yes);
    QFuture<OrderedJson> importBook();
    QFuture<OrderedJson> openCase(const OrderedJson& payload);
    QFuture<OrderedJson> openFeature(const OrderedJson& payload);
    QFuture<OrderedJson> exportChart(const OrderedJson& payload);

    QPointer<QWidget> m_page;
    ProviderContainer& m_container;
    Services m_services;
    bool m_openingBook = false;
};

}  // namespace qiwu::ui
