/*
 * Carries out the assistant's screen requests on behalf of the chat page and answers each through
 * a future of JSON. present() picks the handler by kind; the handlers push a page on the chat's
 * navigator, open a dialog or work on files, and report failure as an exception inside the future.
 * Work that has to wait for the case store or the book library runs as a coroutine and checks
 * again afterwards that the page is still shown. The one state carried between requests is the
 * flag for a book being opened or read, which admits one reader at a time.
 */
#include "pages/ai_chat_presentation.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <variant>

#include "agent/book_tools.h"
#include "agent/presentation_coordinator.h"
#include "components/agent_chart_exporter.h"
#include "components/alert_dialog.h"
#include "components/file_dialog_service.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "pages/agent_feature_page.h"
#include "pages/ai_chat_texts.h"
#include "pages/bazi_page.h"
#include "pages/liuyao_page.h"
#include "pages/pdf_reader_page.h"
#include "platform/reveal_file.h"
#include "providers/agent_case_store_provider.h"
#include "providers/ai_chart_cases_provider.h"
#include "providers/bazi_create_provider.h"
#include "providers/provider_container.h"
#include "service/ai_chart.h"
#include "service/ai_chart_cases.h"
#include "service/ai_request_exception.h"
#include "service/case_store.h"
#include "service/chart_engine.h"
#include "service/library_errors.h"
#include "service/local_book_library.h"
#include "utils/app_paths.h"
#include "utils/async_task.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

// Wraps an error in a future that is already finished, so a handler can refuse a request on the
// same path by which a late failure arrives. The exception has to be stored before finish(), since
// a finished promise takes no more.
template <class T>
QFuture<T> failed(std::exception_ptr error) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(error);
    promise.finish();
    return future;
}

template <class T>
QFuture<T> failed(const QString& message) {
    return failed<T>(std::make_exception_ptr(AiRequestException(message)));
}

QFuture<OrderedJson> ready(OrderedJson value) { return QtFuture::makeReadyFuture(std::move(value)); }

// The result a route's page was closed with (invalid when dismissed).
QFuture<QVariant> routeResult(Route* route) {
    // The promise is shared because a slot's functor must be copyable and QPromise can only be
    // moved. The connection holds it after this function returns.
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    QObject::connect(route, &Route::finished, route, [promise](const QVariant& result) {
        promise->addResult(result);
        promise->finish();
    });
    return promise->future();
}

// Finishes after the current turn of the event loop, when the pushed page
// has had its first layout.
QFuture<void> nextFrame() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(0, [promise] { promise->finish(); });
    return promise->future();
}

// A map that is no object, a missing key and a value of another type all give the empty string:
// {"title": 5} reads as "" for "title". Callers therefore test only for empty.
QString text(const OrderedJson& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A chart's page inside a container of its own in which baziCreateProvider
// starts from the chart's record; the container lives as long as the page.
QWidget* chartPage(ProviderContainer& container, const CaseModel& record, bool unsaved) {
    if (const auto* bazi = std::get_if<Bazi>(&record)) {
        // The scope is made first because the page's constructor needs it, and gets its parent
        // only once the page exists. As a child it is deleted after BaziPage's own destructor has
        // run.
        auto* scope = new ProviderContainer(&container, {chatBaziCreateOverride(*bazi)});
        auto* page = new BaziPage(*scope, BaziPageArgs{.bazi = *bazi, .draft = unsaved});
        scope->setParent(page);
        return page;
    }
    return new LiuyaoPage(container, LiuyaoPageArgs{.liuyao = std::get<Liuyao>(record), .draft = unsaved});
}

}  // namespace

// The page is the QObject parent, so this handler is deleted with it. The timers get their default
// here, which lets openBook use them unchecked; dialogs and library are chosen at each use
// instead.
AiChatPresentation::AiChatPresentation(QWidget* page, ProviderContainer& container, Services services)
    : QObject(page), m_page(page), m_container(container), m_services(std::move(services)) {
    if (!m_services.timers) m_services.timers = TimerSource::system();
}

// True only for an existing regular file whose resolved path lies below the agent_exports folder
// of the temporary directory. An empty path or a missing folder gives false.
bool AiChatPresentation::isExportedImage(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo file(path);
    if (!file.isFile()) return false;
    // Compare real locations, so neither "..", nor a link inside the folder
    // pointing out of it, reaches a file elsewhere.
    const QString folder = QFileInfo(AppPaths::temporaryDir() + u"/agent_exports"_s).canonicalFilePath();
    const QString real = file.canonicalFilePath();
    // The added slash keeps out siblings that share the prefix: with the folder /t/agent_exports,
    // /t/agent_exports/a.png passes and /t/agent_exports2/a.png does not. The check for an empty
    // folder matters because otherwise the prefix would be "/" alone, which every absolute Unix
    // path starts with.
    return !folder.isEmpty() && !real.isEmpty() && real.startsWith(folder + u'/');
}

bool AiChatPresentation::shown() const {
    if (!m_page) return false;
    // A page under another page of the chat is still there; a page popped
    // or removed from its navigator is not.
    if (Navigator::of(m_page)) {
        Route* route = Navigator::routeOf(m_page);
        return route && route->isActive();
    }
    // A page outside any navigator counts as shown, so handlers that push a page still have to
    // test for the navigator themselves.
    return true;
}

// Signals real changes only, so clearing a flag that is already clear is silent.
void AiChatPresentation::setOpeningBook(bool opening) {
    if (m_openingBook == opening) return;
    m_openingBook = opening;
    Q_EMIT openingBookChanged(opening);
}

QFuture<OrderedJson> AiChatPresentation::present(const QString& kind, const OrderedJson& payload) {
    namespace k = presentation_kind;
    if (!shown()) return failed<OrderedJson>(u"请回到 AI 对话页面继续。"_s);
    // Some handlers do work before they have a future to return, such as reading the chart or
    // building a feature page. The catch below turns what they throw into a failed future, so the
    // caller has one place to look for errors.
    try {
        if (kind == QLatin1String(k::kFeature)) return openFeature(payload);
        if (kind == QLatin1String(k::kChart)) {
            QFuture<void> opened = openChart(presentedChart(payload), false);
            // A failed open skips this continuation and its exception passes on to the caller.
            // That is why openChart is told not to report errors itself.
            return opened.then(this, [] { return OrderedJson{{"opened", true}}; });
        }
        if (kind == QLatin1String(k::kCase)) return openCase(payload);
        if (kind == QLatin1String(k::kBook)) return openBook(payload);
        if (kind == QLatin1String(k::kExportChart)) return exportChart(payload);
        if (kind == QLatin1String(k::kShareFile)) return shareFile(payload);
        if (kind == QLatin1String(k::kConfirmDelete) || kind == QLatin1String(k::kConfirmDeleteBook)) {
            QString label = text(payload, "label");
            // The label names the item in the question; the title stands in when the label is
            // missing or empty.
            if (label.isEmpty()) label = text(payload, "title");
            return confirm(kind == QLatin1String(k::kConfirmDelete) ? u"删除案例"_s : u"删除书籍"_s,
                           ai_chat_texts::deleteQuestion(label), u"删除"_s);
        }
        if (kind == QLatin1String(k::kConfirmClearCases)) {
            // A missing total is passed on as JSON null and missing counts as an empty object, so
            // the dialog text is built even from a payload that holds neither.
            const OrderedJson total = payload.is_object() && payload.contains("total") ? payload["total"] : OrderedJson();
            const OrderedJson counts =
                payload.is_object() && payload.contains("counts") ? payload["counts"] : OrderedJson::object();
            const auto dialog = ai_chat_texts::clearCasesDialog(text(payload, "scope"), total, counts);
            return confirm(dialog.title, dialog.text, u"确认清空"_s);
        }
        if (kind == QLatin1String(k::kImportBook)) return importBook();
    } catch (...) {
        return failed<OrderedJson>(std::current_exception());
    }
    return failed<OrderedJson>(u"此展示方式暂不可用。"_s);
}

QFuture<OrderedJson> AiChatPresentation::openFeature(const OrderedJson& payload) {
    const QString feature = text(payload, "feature");
    FileDialogService& dialogs = m_services.dialogs ? *m_services.dialogs : FileDialogService::platform();
    // An unknown feature fails here, before anything is shown.
    QWidget* page = agent_feature_page::buildAgentFeaturePage(m_container, feature, dialogs);
    Navigator* navigator = Navigator::of(m_page);
    if (!navigator) {
        // Nothing else owns the page until push() takes it, so it is deleted here when there is no
        // navigator.
        delete page;
        return failed<OrderedJson>(u"请回到 AI 对话页面继续。"_s);
    }
    navigator->push(page);
    return nextFrame().then(this, [feature] {
        return OrderedJson{{"opened", true}, {"feature", feature.toStdString()}};
    });
}

QFuture<OrderedJson> AiChatPresentation::exportChart(const OrderedJson& payload) {
    const AiChart chart = presentedChart(payload);
    // The image is drawn in the theme that is current at the time of the request.
    QFuture<QString> path = AgentChartExporter().exportChart(chart, Theme::current());
    return path.then(this, [](const QString& file) { return OrderedJson{{"path", file.toStdString()}}; });
}

QFuture<OrderedJson> AiChatPresentation::shareFile(const OrderedJson& payload) {
    const QString path = text(payload, "path");
    // Only the chart images the assistant wrote are shared: a stored path
    // that points anywhere else counts as gone.
    if (!isExportedImage(path)) return failed<OrderedJson>(u"图片文件已清理，请重新生成。"_s);
    if (!shown()) return failed<OrderedJson>(u"请回到 AI 对话页面分享。"_s);
    // No share sheet on a desktop: the file manager shows the file, and the
    // user sends it on with whatever they like; nobody can tell whether they did.
    const bool revealed = platform::revealInFileManager(QFileInfo(path).canonicalFilePath());
    // The status tells only whether the file manager was asked successfully. Delivery is reported
    // as unverified in both cases.
    return ready({{"shareStatus", revealed ? "success" : "unavailable"}, {"deliveryVerified", false}});
}

QFuture<OrderedJson> AiChatPresentation::confirm(const QString& title, const QString& message, const QString& yes) {
    auto* dialog = new AlertDialog(title, message);
    // The value given with each button becomes the route's result: false for cancelling, true for
    // going ahead.
    dialog->addAction(u"取消"_s, false);
    dialog->addAction(yes, true, ButtonVariant::filled);
    Route* route = showAlertDialog(m_page, dialog);
    if (!route) return failed<OrderedJson>(u"请回到 AI 对话页面继续。"_s);
    // Dismissed without a button counts as not confirmed.
    return routeResult(route).then(this, [](const QVariant& result) {
        // Only a real boolean true confirms. A dismissed dialog yields an invalid QVariant, whose
        // type is not Bool; without the type test, toBool() would also accept a non-empty string
        // such as "yes".
        return OrderedJson{{"confirmed", result.typeId() == QMetaType::Bool && result.toBool()}};
    });
}

QFuture<OrderedJson> AiChatPresentation::importBook() {
    // The coroutine lambda captures nothing and takes what it needs as parameters. Parameters are
    // copied into the coroutine's frame, while captures stay in the lambda object, which is gone
    // once importBook returns and the task is still suspended. The other tasks in this class
    // follow the same rule.
    auto run = [](AiChatPresentation* self) -> async::Task<OrderedJson> {
        FileDialogService& dialogs = self->m_services.dialogs ? *self->m_services.dialogs : FileDialogService::platform();
        const QList<FileDialogService::ChosenFile> files = dialogs.openFiles(self->m_page, u"导入 PDF"_s, {u"pdf"_s});
        // Only the first chosen file is imported. No choice, or a location that is not a local
        // file, is answered as cancelled and not as an error.
        if (files.isEmpty() || !files.first().location.isLocalFile() || files.first().location.toLocalFile().isEmpty()) {
            co_return OrderedJson{{"ok", false}, {"cancelled", true}};
        }
        // A stop can come while the dialog is open or the library loads, so it is tested after
        // both. Once importPdf has started, a stop is no longer looked at. Without a stopRequested
        // callback nothing counts as stopped.
        const auto stopped = [self] { return self->m_services.stopRequested && self->m_services.stopRequested(); };
        if (stopped()) throw AiRequestException(u"任务已停止。"_s);
        LocalBookLibrary& library = self->m_services.library ? *self->m_services.library : LocalBookLibrary::shared();
        QFuture<void> load = library.load();
        co_await async::wait(load);
        if (stopped()) throw AiRequestException(u"任务已停止。"_s);
        QString bookId;
        try {
            QFuture<LibraryBook> imported = library.importPdf(files.first().name, files.first().location.toLocalFile());
            const LibraryBook book = co_await async::wait(imported);
            bookId = book.id;
        } catch (const DuplicateBookException& duplicate) {
            // A book the library already holds is a success: the answer below then describes the
            // existing copy, in the same form as for a new one.
            bookId = duplicate.book().id;
        }
        auto tools = std::make_shared<BookTools>(library);
        QFuture<OrderedJson> metadata = tools->get(bookId);
        co_return co_await async::wait(metadata);
    };
    return async::startTask(run(this));
}

QFuture<OrderedJson> AiChatPresentation::openCase(const OrderedJson& payload) {
    const OrderedJson ref = payload.is_object() && payload.contains("ref") ? payload["ref"] : OrderedJson();
    // A payload without a ref hands JSON null to loadModel.
    auto run = [](AiChatPresentation* self, OrderedJson ref) -> async::Task<OrderedJson> {
        QFuture<std::shared_ptr<CaseStore>> storeFuture = self->m_container.readFuture(agentCaseStoreProvider);
        const std::shared_ptr<CaseStore> store = co_await async::wait(storeFuture);
        const CaseModel record = store->loadModel(ref);
        const QString database = store->database() ? store->database()->name() : QString();
        // The visit picks the caseChart overload for the kind of record that was stored. A store
        // without a database gives an empty database name.
        AiChart chart = std::visit([&](const auto& r) { return ChartEngine().caseChart(r, database); }, record);
        // With the reference set, openChart can load a chart that has a case id straight from the
        // store, without going through AiChartCases.
        chart.setCaseRef(ref);
        // Tested here as well as in openChart because the outcomes differ: here a closed page
        // becomes an error for the assistant, there it ends quietly.
        if (!self->shown()) throw AiRequestException(u"页面已关闭，请重试。"_s);
        QFuture<void> opened = self->openChart(chart, false);
        co_await async::wait(opened);
        co_return OrderedJson{{"opened", true}};
    };
    return async::startTask(run(this, ref));
}

// Refuses a second request while one book is being opened or read. The flag is set before the task
// starts, so a request arriving during the first wait already meets it.
QFuture<OrderedJson> AiChatPresentation::openBook(const OrderedJson& payload) {
    if (m_openingBook) return failed<OrderedJson>(u"书籍正在打开或阅读中。"_s);
    setOpeningBook(true);
    auto run = [](AiChatPresentation* self, OrderedJson payload) -> async::Task<OrderedJson> {
        LocalBookLibrary& library = self->m_services.library ? *self->m_services.library : LocalBookLibrary::shared();
        // What a reader reports first (open, failure, closed) or the limit
        // ends the request; whatever comes later changes nothing.
        struct Pending {
            QPromise<void> promise;
            bool done = false;
            std::unique_ptr<TimerHandle> limit;
            // The first call decides. If the reader reports open, settle(nullopt) finishes the
            // promise and drops the timer; when the user closes the book later, the route's call
            // with an error message finds done set and returns.
            void settle(std::optional<QString> error) {
                if (done) return;
                done = true;
                limit.reset();
                if (error) promise.setException(std::make_exception_ptr(AiRequestException(*error)));
                promise.finish();
            }
        };
        auto pending = std::make_shared<Pending>();
        pending->promise.start();
        // The handler may be deleted with its page while the task waits. The guard turns null then
        // and is tested before self is used again.
        QPointer<AiChatPresentation> guard(self);
        try {
            auto tools = std::make_shared<BookTools>(library);
            std::optional<qint64> page;
            // Only a JSON integer counts as a page: 12 is passed on, while 12.0 or "12" is treated
            // as no page given.
            if (payload.is_object() && payload.contains("page") && payload["page"].is_number_integer()) {
                page = payload["page"].get<qint64>();
            }
            std::optional<QString> digest;
            if (payload.is_object() && payload.contains("digest") && payload["digest"].is_string()) {
                digest = text(payload, "digest");
            }
            QFuture<OrderedJson> prepared = tools->prepareOpen(text(payload, "bookId"), page, digest);
            const OrderedJson opening = co_await async::wait(prepared);
            // From here the book id and page come from what prepareOpen answered, not from the
            // request.
            QFuture<LibraryBook> resolved = tools->resolve(text(opening, "bookId"));
            const LibraryBook book = co_await async::wait(resolved);
            if (!guard || !self->shown()) throw AiRequestException(u"页面已关闭，请重试。"_s);
            std::optional<int> startPage;
            if (opening.contains("page") && opening["page"].is_number_integer()) startPage = opening["page"].get<int>();
            PdfReaderPage::Options options;
            options.initialPage = startPage;
            options.backLabel = u"返回对话"_s;
            options.onOpened = [pending] { pending->settle(std::nullopt); };
            options.onOpenFailed = [pending] { pending->settle(u"PDF 无法加载，请返回后重试或重新导入。"_s); };
            auto* reader = new PdfReaderPage(book, library, options, self->m_services.reader);
            Navigator* navigator = Navigator::of(self->m_page);
            if (!navigator) {
                // The reader was never pushed, so it is freed here; the throw then reaches the
                // catch below, which clears the flag.
                delete reader;
                throw AiRequestException(u"页面已关闭，请重试。"_s);
            }
            Route* route = navigator->push(reader, u"/pdf-reader"_s);
            // From here only the reader's closing gives the book buttons back.
            QObject::connect(route, &Route::finished, self, [self, pending] {
                if (self->shown()) self->setOpeningBook(false);
                pending->settle(u"书籍尚未打开，已返回。"_s);
            });
            // The limit covers the reader's loading only, since it starts after the push; the time
            // spent preparing the book does not count.
            pending->limit = self->m_services.timers->start(kBookOpenLimitMs, false, [pending] {
                pending->settle(u"书籍仍未打开，请返回后重试。"_s);
            });
        } catch (...) {
            // When opening fails before a reader is pushed, no route will ever finish to clear the
            // flag, so it is cleared here.
            if (guard && guard->shown()) guard->setOpeningBook(false);
            throw;
        }
        // Awaited outside the try on purpose: after a failed load or the time limit the reader is
        // still on screen, and the flag must stay set until its route finishes.
        QFuture<void> answered = pending->promise.future();
        co_await async::wait(answered);
        co_return OrderedJson{{"opened", true}};
    };
    return async::startTask(run(this, payload));
}

// Works on the container alone and touches no member, so the save does not depend on a page being
// shown. The texts and the chart are copied into the task, but the container is held by address
// and must live until the store has been read.
QFuture<QString> AiChatPresentation::saveChartAsCase(ProviderContainer& container, const QString& chartJson,
                                                    const QString& label, const AiChart& latest) {
    auto run = [](ProviderContainer* container, QString chartJson, QString label,
                  AiChart latest) -> async::Task<QString> {
        QFuture<std::shared_ptr<CaseStore>> storeFuture = container->readFuture(agentCaseStoreProvider);
        const std::shared_ptr<CaseStore> store = co_await async::wait(storeFuture);
        co_return AiChartCases::saveAsCase(*store, chartJson, label, latest);
    };
    return async::startTask(run(&container, chartJson, label, latest));
}

QFuture<void> AiChatPresentation::openChart(const AiChart& chart, bool reportErrors) {
    auto run = [](AiChatPresentation* self, AiChart chart) -> async::Task<void> {
        // The record has three sources. A chart without a case id is rebuilt from its own data and
        // shown as a draft; one with an id and a reference is loaded from the store; one with an
        // id alone is looked up through AiChartCases.
        const bool unsaved = !chart.caseId().has_value();
        std::optional<CaseModel> record;
        if (unsaved) {
            if (chart.isBazi()) record = chart.toBazi();
            else record = chart.toLiuyao();
        } else if (const std::optional<OrderedJson> ref = chart.caseRef()) {
            QFuture<std::shared_ptr<CaseStore>> storeFuture = self->m_container.readFuture(agentCaseStoreProvider);
            const std::shared_ptr<CaseStore> store = co_await async::wait(storeFuture);
            record = store->loadModel(*ref);
        } else {
            std::shared_ptr<AiChartCases> cases = self->m_container.read(aiChartCasesProvider);
            QFuture<CaseModel> loaded = cases->load(chart);
            record = co_await async::wait(loaded);
        }
        // The page may have been closed during the loading above. The task then ends normally
        // without pushing anything.
        if (!self->shown()) co_return;
        Navigator* navigator = Navigator::of(self->m_page);
        if (!navigator) co_return;
        navigator->push(chartPage(self->m_container, *record, unsaved));
        QFuture<void> frame = nextFrame();
        co_await async::wait(frame);
    };
    QFuture<void> opened = async::startTask(run(this, chart));
    // Without reporting, the exception stays in the future for the caller to pass on. With it, the
    // failure is shown in a snack bar and the returned future ends normally.
    if (!reportErrors) return opened;
    QPointer<AiChatPresentation> guard(this);
    return opened.onFailed(this, [guard](const std::exception& error) {
        if (!guard || !guard->shown()) return;
        // An AiRequestException carries a message meant for the user; any other exception gets the
        // general text.
        const auto* request = dynamic_cast<const AiRequestException*>(&error);
        snack_bar::show(guard->m_page, request ? request->message() : u"无法打开案例，请重试。"_s);
    });
}

}  // namespace qiwu::ui
