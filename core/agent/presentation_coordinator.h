// The one bridge between the assistant's tools and the chat screen. Tools run
// outside any screen, yet some need it: to open a page, a chart, a case or a
// book, to have the user confirm a deletion or a clearing, to pick a PDF, to
// render or share a chart image. They ask here; the chat page answers while
// it is attached. With no chat page, a page request is skipped with a note
// that tells the model to go on without it, and every other request fails
// with a sentence asking the user to come back to the chat.
//
// Thread: the UI thread. `present` waits for the handler, which may wait for
// a dialog or a page for as long as the user takes.
// Lifetime: one coordinator for the whole application, shared by the tools
// and the chat page.
#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <utility>

#include "utils/json_types.h"

namespace qiwu {

// The kinds of request, with the payload each carries and what the tools
// read of the answer.
namespace presentation_kind {
inline constexpr char kFeature[] = "feature";          // {"feature": id} -> "opened"
inline constexpr char kChart[] = "chart";              // {"chartData": chart JSON text} -> "opened"
inline constexpr char kCase[] = "case";                // {"ref": case ref} -> "opened"
inline constexpr char kBook[] = "book";                // the book's open request -> "opened"
inline constexpr char kExportChart[] = "exportChart";  // {"chartData"} -> "path" of the PNG
inline constexpr char kShareFile[] = "shareFile";      // the image artifact with "path" -> share status
inline constexpr char kConfirmDelete[] = "confirmDelete";          // the case view -> "confirmed"
inline constexpr char kConfirmClearCases[] = "confirmClearCases";  // the clear preview -> "confirmed"
inline constexpr char kConfirmDeleteBook[] = "confirmDeleteBook";  // the book's metadata -> "confirmed"
inline constexpr char kImportBook[] = "importBook";  // {} -> the book, or "ok" false with "cancelled"
}  // namespace presentation_kind

class AiChart;

// The chart of a "chart" or "exportChart" request, read from its "chartData".
// Throws AiChartError when that is no chart text.
AiChart presentedChart(const OrderedJson& payload);

class PresentationCoordinator {
public:
    // Answers one request of a kind with its payload; its failures reach the
    // asking tool unchanged.
    using Handler = std::function<QFuture<OrderedJson>(const QString& kind, const OrderedJson& payload)>;
    // Names one attached handler for detach.
    using Attachment = quint64;

    PresentationCoordinator() = default;
    PresentationCoordinator(const PresentationCoordinator&) = delete;
    PresentationCoordinator& operator=(const PresentationCoordinator&) = delete;

    // Appends the handler; the most recently attached one answers.
    Attachment attach(Handler handler);
    // Removes that handler; an attachment already removed is ignored.
    void detach(Attachment attachment);
    bool hasHandler() const { return !m_handlers.isEmpty(); }

    // The last attached handler's answer. With none attached: the fixed
    // "page_closed" answer for "feature", "chart", "case" and "book"; a
    // failed future with AiRequestException "请回到 AI 对话页面后继续此操作。"
    // for every other kind.
    QFuture<OrderedJson> present(const QString& kind, const OrderedJson& payload) const;

    // {"opened": false, "skipped": true, "reason": "page_closed", "message": …}.
    static OrderedJson pageClosedAnswer();

private:
    QList<std::pair<Attachment, Handler>> m_handlers;
    Attachment m_next = 1;
};

}  // namespace qiwu
