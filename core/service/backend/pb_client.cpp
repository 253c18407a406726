#include "service/backend/pb_client.h"

#include "platform/steady_clock.h"
#include "service/backend/http_date.h"
#include "service/backend/pb_realtime.h"
#include "utils/future_util.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

using json_util::toQt;
using json_util::toStd;

namespace {

QString recordsPath(const QString& collection) { return u"/api/collections/"_s + collection + u"/records"_s; }

// The answers whose Date the server-time floor looks at (each with the
// steady clock's reading when it came).
constexpr qsizetype kDatedAnswers = 4;

// The most of an answer taken in at a time on the UI thread.
constexpr qint64 kAnswerPiece = 1 << 20;

// Takes a reply's answer in kAnswerPiece at a time, one piece an event-loop
// turn: Qt hands over what came in as one block, tens of megabytes for a
// page of many long records, whose copy would hold the UI thread. Once the
// reply has finished and all of it is in, `done` has it, in the pieces it
// was taken in. Lives as the reply's child, so it goes with the reply.
class AnswerIntake : public QObject {
public:
    AnswerIntake(QNetworkReply* reply, std::function<void(QByteArrayList)> done)
        : QObject(reply), m_reply(reply), m_done(std::move(done)) {
        connect(reply, &QNetworkReply::readyRead, this, &AnswerIntake::take);
        connect(reply, &QNetworkReply::finished, this, [this] {
            m_finished = true;
            take();
        });
    }

private:
    void take() {
        if (m_queued) return;  // the queued turn goes on from there
        if (const qint64 available = m_reply->bytesAvailable(); available > 0)
            m_pieces.push_back(m_reply->read(std::min(available, kAnswerPiece)));
        if (m_reply->bytesAvailable() > 0) {
            m_queued = true;
            QTimer::singleShot(0, this, [this] {
                m_queued = false;
                take();
            });
            return;
        }
        if (m_finished && !std::exchange(m_reported, true)) m_done(std::exchange(m_pieces, {}));
    }

    QNetworkReply* m_reply;
    std::function<void(QByteArrayList)> m_done;
    QByteArrayList m_pieces;
    bool m_finished = false;
    bool m_queued = false;
    bool m_reported = false;
};

// Marks a reply that its call set ended (PbCallSet::abandonUnheard).
constexpr char kAbandoned[] = "qiwuPbAbandoned";

QString collectionPath(const QString& collection, const QString& suffix) {
    return u"/api/collections/"_s + collection + suffix;
}

OrderedJson objectOrEmpty(const QByteArray& bytes) {
    OrderedJson json = json_util::parseOrDiscard(bytes);
    return json.is_object() ? json : OrderedJson::object();
}

}  // namespace

PbError::PbError(int status, OrderedJson data)
    : std::runtime_error("backend request failed"), m_status(status), m_data(std::move(data)) {}

QString PbError::message() const {
    const OrderedJson& m = json_util::valueAt(m_data, "message");
    return m.is_string() ? toQt(m.get<std::string>()) : QString();
}

QString PbError::text() const { return u"ClientResponseError %1: %2"_s.arg(m_status).arg(message()); }

bool pbUnanswered(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PbError& e) {
        return e.status() == 0;
    } catch (const PbTimeoutError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool pbRecordMovedOn(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PbError& e) {
        return e.status() == 412;
    } catch (...) {
        return false;
    }
}

QString pbFailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PbError& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

void PbCallSet::add(QNetworkReply* reply) {
    m_open.removeIf([](const QPointer<QNetworkReply>& r) { return r.isNull() || r->isFinished(); });
    m_open.push_back(reply);
}

void PbCallSet::abandonUnheard() {
    // Ending a reply finishes it at once, and what follows may add calls.
    for (const QPointer<QNetworkReply>& reply : std::exchange(m_open, {})) {
        if (!reply || reply->isFinished()) continue;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            m_open.push_back(reply);
            continue;
        }
        reply->setProperty(kAbandoned, true);
        reply->abort();
    }
}

PbClient::PbClient(QUrl endpoint, std::shared_ptr<PbAuthStore> store, QObject* parent, ServerClock::SteadyClock steady)
    : QObject(parent),
      m_endpoint(std::move(endpoint)),
      m_store(std::move(store)),
      m_serverClock([store = m_store] { return store->now(); }, std::move(steady)) {
    // Redirects would carry the token to wherever the answer points.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

PbClient::~PbClient() = default;

std::shared_ptr<PbClient> PbClient::makeShared(QUrl endpoint, std::shared_ptr<PbAuthStore> store,
                                               ServerClock::SteadyClock steady) {
    auto* made = new PbClient(std::move(endpoint), std::move(store), nullptr, std::move(steady));
    return std::shared_ptr<PbClient>(made, [](PbClient* client) {
        // Posting while the application tears down its event queues would wait
        // on the queue's own lock.
        if (QCoreApplication::instance() == nullptr || QCoreApplication::closingDown())
            delete client;
        else
            client->deleteLater();
    });
}

PbRealtime& PbClient::realtime() {
    if (!m_realtime) m_realtime = new PbRealtime(this, this);
    return *m_realtime;
}

void PbClient::decorate(QNetworkRequest& request) const {
    request.setRawHeader("Accept-Language", "en-US");
    if (m_store->isValid()) request.setRawHeader("Authorization", m_store->token().toUtf8());
}

QFuture<OrderedJson> PbClient::send(const QByteArray& verb, const QString& path, const QUrlQuery& query,
                                    const std::optional<OrderedJson>& body,
                                    std::optional<std::chrono::milliseconds> timeout, AnswerReader read,
                                    const QList<std::pair<QByteArray, QByteArray>>& headers, PbCallSet* calls) {
    auto promise = std::make_shared<QPromise<OrderedJson>>();
    QFuture<OrderedJson> future = promise->future();
    promise->start();
    if (m_endpoint.isEmpty()) {
        promise->setException(std::make_exception_ptr(PbError(0, OrderedJson::object())));
        promise->finish();
        return future;
    }
    QUrl url = m_endpoint;
    url.setPath(m_endpoint.path() + path);
    if (!query.isEmpty()) url.setQuery(query);
    QNetworkRequest request(url);
    decorate(request);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    if (!timeout) request.setTransferTimeout(int(m_stallLimit.count()));
    QByteArray payload;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        payload = QByteArray::fromStdString(json_util::compactDump(*body));
    }
    const qint64 sentMs = m_serverClock.deviceNowMs();
    QNetworkReply* reply = m_network.sendCustomRequest(request, verb, payload);
    if (calls) calls->add(reply);
    auto timedOut = std::make_shared<bool>(false);
    if (timeout) {
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
        timer->start(*timeout);
    }
    new AnswerIntake(reply, [this, reply, promise, timedOut, verb, sentMs, read](QByteArrayList pieces) {
        reply->deleteLater();
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
        // A call its caller ended was left on a road that is gone; the
        // backend itself is there, and must not seem away again, which
        // would signal its return once more at the next answer.
        if (status != 0)
            noteAnswered();
        else if (!reply->property(kAbandoned).toBool())
            noteUnanswered();
        const qint64 receivedMs = m_serverClock.deviceNowMs();
        const std::optional<qint64> dateMs =
            status ? http_date::parse(reply->rawHeader("Date"),
                                      QDateTime::fromMSecsSinceEpoch(receivedMs, Qt::UTC).date().year())
                   : std::nullopt;
        if (*timedOut) {
            promise->setException(std::make_exception_ptr(PbTimeoutError()));
        } else if (status >= 200 && status < 300) {
            OrderedJson answer = read ? read(pieces, dateMs) : objectOrEmpty(pieces.join());
            learnServerTime(dateMs, verb, &answer, sentMs, receivedMs);
            promise->addResult(std::move(answer));
        } else {
            // An error answer is the server's too: its Date counts as any
            // other's (a lone odd one, a proxy's page, is held back).
            if (status) learnServerTime(dateMs, verb, nullptr, sentMs, receivedMs);
            promise->setException(std::make_exception_ptr(PbError(status, status ? objectOrEmpty(pieces.join())
                                                                                   : OrderedJson::object())));
        }
        promise->finish();
    });
    return future;
}

std::optional<qint64> PbClient::serverTimeFloorMs() const {
    // One answer alone may be the odd one.
    if (m_dated.size() < 2) return std::nullopt;
    std::optional<qint64> floor;
    const qint64 now = platform::steadyClockMs();
    // The Date keeps whole seconds, cut down, and the server wrote it before
    // the answer came: its clock read at least that much then.
    for (const DatedAnswer& a : m_dated) {
        const qint64 at = a.dateMs + (now - a.steadyMs);
        if (!floor || at < *floor) floor = at;
    }
    return floor;
}

void PbClient::noteAnswered() {
    if (!m_unanswered) return;
    m_unanswered = false;
    Q_EMIT backendReturned();
}

void PbClient::learnServerTime(std::optional<qint64> dateMs, const QByteArray& verb, const OrderedJson* answer,
                               qint64 sentMs, qint64 receivedMs) {
    std::optional<ServerClock::Bounds> date;
    if (dateMs) {
        date = ServerClock::answerBounds(*dateMs, 1000, sentMs, receivedMs);
        if (m_dated.size() == kDatedAnswers) m_dated.removeFirst();
        m_dated.push_back({*dateMs, platform::steadyClockMs()});
    }
    // A record written by this request carries the moment of the write to
    // the millisecond. Only a write's own record does, and only when it
    // agrees with the answer's Date, so an old record can never pass for it.
    // Both stamps are one answer to the clock: it narrows to what both allow.
    std::optional<ServerClock::Bounds> heard = date;
    if (answer && (verb == "POST" || verb == "PATCH")) {
        QString text = json_util::textAt(*answer, "updated").trimmed();
        if (text.size() > 10 && text.at(10) == u' ') text[10] = u'T';
        const QDateTime updated = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (updated.isValid()) {
            const std::optional<ServerClock::Bounds> write =
                ServerClock::answerBounds(updated.toMSecsSinceEpoch(), 1, sentMs, receivedMs);
            if (write && !date) heard = write;
            if (write && date && ServerClock::overlap(*date, *write))
                heard = ServerClock::intersect(*date, *write);
        }
    }
    if (heard && m_serverClock.observe(*heard)) Q_EMIT serverClockChanged();
}

namespace {

// What one listing carries from page to page. Touched on the UI thread only.
struct Listing {
    QPromise<void> promise;
    std::function<QFuture<bool>(PbListingPage)> onPage;
    bool over = false;  // finished, failed, or stopped by its caller
    // The caller is at work on the page handed over last; the steps that
    // wait for it to be through (the next page's handover, a failure) run
    // then, in the order they came.
    bool handling = false;
    std::vector<std::function<void()>> waiting;

    void end(std::exception_ptr error = nullptr) {
        if (over) return;
        over = true;
        if (error) promise.setException(error);
        promise.finish();
    }

    // Runs `step` once the caller is through with the page handed over
    // last, at once when it is.
    void afterHandled(std::function<void()> step) {
        if (handling)
            waiting.push_back(std::move(step));
        else
            step();
    }

    // The caller is through with the page handed over last: the listing
    // ends when that was the last page, the caller stopped or it failed.
    static void handled(const std::shared_ptr<Listing>& listing, bool goOn, std::exception_ptr error = nullptr) {
        listing->handling = false;
        if (error)
            listing->end(error);
        else if (!goOn)
            listing->end();
        for (std::function<void()>& step : std::exchange(listing->waiting, {})) step();
    }

    // Hands `page` over; the caller's future tells when it is through.
    static void handOver(const std::shared_ptr<Listing>& listing, PbListingPage page, bool last) {
        QFuture<bool> done;
        try {
            done = listing->onPage(std::move(page));
        } catch (...) {
            listing->end(std::current_exception());
            return;
        }
        listing->handling = true;
        QObject* app = QCoreApplication::instance();
        done.then(app, [listing, last](bool goOn) { handled(listing, goOn && !last); })
            .onFailed(app, [listing] { handled(listing, false, std::current_exception()); })
            .onCanceled(app, [listing] { handled(listing, false); });
    }

    // A failure ends the listing from the event loop, behind the pages whose
    // handover is already queued, once the caller is through with them: the
    // caller gets every page read before it.
    static void failLater(std::shared_ptr<Listing> listing, std::exception_ptr error) {
        QTimer::singleShot(0, QCoreApplication::instance(), [listing = std::move(listing), error] {
            listing->afterHandled([listing, error] { listing->end(error); });
        });
    }
};

// The id the next page of a listing starts after: the last one of `page`,
// which the backend sorted by id. Throws PbError when it cannot name the next
// page, or does not sort after `after` (the page before's): a backend that
// did not sort or filter as asked, which would leave records out or list the
// same page for ever.
QString nextPageAfter(const PbListingPage& page, const QString& after) {
    const QString last = json_util::textAt(page.records.back().record, "id");
    if (!idsAfterFilter(last) || (!after.isEmpty() && last.toUtf8() <= after.toUtf8()))
        throw PbError(200, OrderedJson::object());
    return last;
}

// A listing page's answer: the page it holds, or, when it holds none, the
// answer's JSON object for the failure.
struct ListingRead {
    std::optional<PbListingPage> page;
    OrderedJson answer;
};

// Reads a listing page's answer, given in the pieces it came in, on the
// sync's pool (listings are the sync's): a page of many long records takes long to put together and
// read. Only its records come back.
QFuture<std::shared_ptr<ListingRead>> readListingLater(QByteArrayList pieces) {
    return future_util::runOnWorker(worker_pools::sync(), [pieces = std::move(pieces)] {
        const QByteArray body = pieces.size() == 1 ? pieces.front() : pieces.join();
        auto read = std::make_shared<ListingRead>();
        read->page = readListingPage(body);
        if (!read->page) read->answer = objectOrEmpty(body);
        return read;
    });
}

void fetchPage(QPointer<PbClient> client, QString collection, std::shared_ptr<Listing> listing, QString after);

// A page of a listing has been read: once the caller is through with the
// page before, the next page is asked for with its last id, and then it is
// handed over, so the caller's work on a page goes on while the backend
// reads the next, and no more than one page waits for the caller.
void takeListingPage(QPointer<PbClient> client, QString collection, std::shared_ptr<Listing> listing, QString after,
                     PbListingPage page) {
    listing->afterHandled([client, collection, listing, after, page = std::move(page)]() mutable {
        if (listing->over) return;
        const qint64 size = page.perPage;
        const bool last = page.records.empty() || (size > 0 && qint64(page.records.size()) < size);
        std::exception_ptr stuck;
        if (!last) {
            try {
                fetchPage(client, collection, listing, nextPageAfter(page, after));
            } catch (...) {
                stuck = std::current_exception();
            }
        }
        // A request leaves from the event loop: the page is handed over from
        // there too, after the next one has gone out.
        QTimer::singleShot(0, QCoreApplication::instance(), [listing, last, page = std::move(page)]() mutable {
            if (!listing->over) Listing::handOver(listing, std::move(page), last);
        });
        // This page is sound: it is handed over before the failure.
        if (stuck) Listing::failLater(listing, stuck);
    });
}

// One page of a listing, the records after the id `after` (from the first
// when empty); the next one is asked for from its answer, until a page holds
// fewer records than the page size the backend reports. Pages go by id
// rather than by number: a record deleted on a page already read would
// otherwise move the records behind it one place up, and the first of the
// next page would never be listed. Each request's continuation carries what
// the listing needs, so nothing else has to keep it alive.
void fetchPage(QPointer<PbClient> client, QString collection, std::shared_ptr<Listing> listing, QString after) {
    if (!client) {
        Listing::failLater(listing, std::make_exception_ptr(PbError(0, OrderedJson::object())));
        return;
    }
    QUrlQuery query;
    query.addQueryItem(u"perPage"_s, QString::number(PbClient::kListingPage));
    query.addQueryItem(u"sort"_s, u"id"_s);
    query.addQueryItem(u"skipTotal"_s, u"true"_s);
    // Encoded here, so that the query carries the filter's every character
    // as it is ("+" and "%" among them, which PocketBase allows in an id).
    if (!after.isEmpty())
        query.addQueryItem(u"filter"_s, QString::fromLatin1(QUrl::toPercentEncoding(*idsAfterFilter(after))));
    // The answer is kept as it came, with its Date and when it came; it is
    // read as a listing rather than as one JSON object, so that a record that
    // cannot be read costs only its own bad parts, and a body that is no
    // page at all fails the listing with the answer as it reads.
    struct Answer {
        QByteArrayList body;
        std::optional<qint64> dateMs;
        qint64 receivedSteadyMs = 0;
    };
    auto answer = std::make_shared<Answer>();
    // The answer may come after the client is gone: the next page is asked
    // for only while it is there (fetchPage fails the listing otherwise).
    client
        ->send("GET", recordsPath(collection), query, std::nullopt, std::nullopt,
               [answer](const QByteArrayList& body, std::optional<qint64> dateMs) {
                   answer->body = body;
                   answer->dateMs = dateMs;
                   answer->receivedSteadyMs = platform::steadyClockMs();
                   return OrderedJson::object();
               })
        .then(QtFuture::Launch::Sync,
              [client, collection, listing, after, answer](const OrderedJson&) {
                  if (listing->over) return;
                  future_util::then(QCoreApplication::instance(),
                                    readListingLater(std::exchange(answer->body, QByteArrayList())),
                                    [client, collection, listing, after,
                                     answer](const std::shared_ptr<ListingRead>& read) {
                                        if (listing->over) return;
                                        if (!read->page) throw PbError(200, read->answer);
                                        PbListingPage page = std::move(*read->page);
                                        page.dateMs = answer->dateMs;
                                        page.receivedSteadyMs = answer->receivedSteadyMs;
                                        takeListingPage(client, collection, listing, after, std::move(page));
                                    })
                      .onFailed([listing] { Listing::failLater(listing, std::current_exception()); });
              })
        .onFailed([listing] { Listing::failLater(listing, std::current_exception()); });
}

}  // namespace

QFuture<void> PbClient::listPages(const QString& collection, std::function<bool(PbListingPage)> onPage) {
    return listPagesPaced(collection, [onPage = std::move(onPage)](PbListingPage page) {
        return QtFuture::makeReadyFuture(onPage(std::move(page)));
    });
}

QFuture<void> PbClient::listPagesPaced(const QString& collection,
                                       std::function<QFuture<bool>(PbListingPage)> onPage) {
    auto listing = std::make_shared<Listing>();
    listing->onPage = std::move(onPage);
    QFuture<void> future = listing->promise.future();
    listing->promise.start();
    fetchPage(QPointer<PbClient>(this), collection, listing, QString());
    return future;
}

QFuture<QList<OrderedJson>> PbClient::listAll(const QString& collection) {
    auto items = std::make_shared<QList<OrderedJson>>();
    return listPages(collection,
                     [items](PbListingPage page) {
                         // No reserve per page: QList::reserve copies every
                         // record gathered so far, which made a long listing
                         // quadratic.
                         for (PbListedRecord& item : page.records) items->push_back(std::move(item.record));
                         return true;
                     })
        .then(QtFuture::Launch::Sync, [items] { return std::move(*items); });
}

QFuture<PbListingPage> PbClient::listPage(const QString& collection, const QUrlQuery& query) {
    auto pieces = std::make_shared<QByteArrayList>();
    QObject* app = QCoreApplication::instance();
    const QFuture<OrderedJson> answered = send("GET", recordsPath(collection), query, std::nullopt, std::nullopt,
                                               [pieces](const QByteArrayList& body, std::optional<qint64>) {
                                                   *pieces = body;
                                                   return OrderedJson::object();
                                               });
    const QFuture<std::shared_ptr<ListingRead>> read =
        future_util::thenUnwrap(app, answered, [pieces](const OrderedJson&) {
            return readListingLater(std::exchange(*pieces, QByteArrayList()));
        });
    return future_util::then(app, read, [](const std::shared_ptr<ListingRead>& listingRead) {
        if (!listingRead->page) throw PbError(200, listingRead->answer);
        return std::move(*listingRead->page);
    });
}

QFuture<qint64> PbClient::countRecords(const QString& collection) {
    QUrlQuery query;
    query.addQueryItem(u"perPage"_s, u"1"_s);
    query.addQueryItem(u"fields"_s, u"id"_s);
    return send("GET", recordsPath(collection), query).then(QtFuture::Launch::Sync, [](const OrderedJson& answer) {
        const OrderedJson& total = json_util::valueAt(answer, "totalItems");
        if (!total.is_number_integer() || total.get<qint64>() < 0) throw PbError(200, answer);
        return total.get<qint64>();
    });
}

QFuture<PbListedRecord> PbClient::getOne(const QString& collection, const QString& id, PbCallSet* calls) {
    auto read = std::make_shared<std::optional<PbListedRecord>>();
    return send("GET", recordsPath(collection) + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(id)), {},
                std::nullopt, std::nullopt,
                [read](const QByteArrayList& body, std::optional<qint64>) {
                    *read = readRecordAnswer(body.join());
                    return OrderedJson::object();
                },
                {}, calls)
        .then(QtFuture::Launch::Sync, [read](const OrderedJson&) {
            if (!*read || !(*read)->record.is_object()) return PbListedRecord{OrderedJson::object(), {}, {}};
            return std::move(**read);
        });
}

QFuture<OrderedJson> PbClient::create(const QString& collection, const OrderedJson& body, PbCallSet* calls) {
    return send("POST", recordsPath(collection), {}, body, std::nullopt, {}, {}, calls);
}

QFuture<OrderedJson> PbClient::update(const QString& collection, const QString& id, const OrderedJson& body) {
    return send("PATCH", recordsPath(collection) + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(id)), {}, body);
}

QFuture<OrderedJson> PbClient::remove(const QString& collection, const QString& id) {
    return send("DELETE", recordsPath(collection) + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(id)));
}

QFuture<OrderedJson> PbClient::updateIfUnchanged(const QString& collection, const QString& id, const OrderedJson& body,
                                                 const QString& readUpdated, PbCallSet* calls) {
    return writeIfUnchanged("PATCH", collection, id, body, readUpdated, calls);
}

QFuture<OrderedJson> PbClient::removeIfUnchanged(const QString& collection, const QString& id,
                                                 const QString& readUpdated, PbCallSet* calls) {
    return writeIfUnchanged("DELETE", collection, id, std::nullopt, readUpdated, calls);
}

QFuture<OrderedJson> PbClient::writeIfUnchanged(const QByteArray& verb, const QString& collection, const QString& id,
                                                const std::optional<OrderedJson>& body, const QString& readUpdated,
                                                PbCallSet* calls) {
    const QString encodedId = QString::fromLatin1(QUrl::toPercentEncoding(id));
    const QString plainPath = recordsPath(collection) + u'/' + encodedId;
    if (!m_conditionalWrites) return send(verb, plainPath, {}, body, std::nullopt, {}, {}, calls);
    // The record's "updated" as the entity tag the write names.
    const QByteArray condition = '"' + readUpdated.toUtf8() + '"';
    QPointer<PbClient> self(this);
    return send(verb, u"/api/qiwu/collections/"_s + collection + u"/records/"_s + encodedId, {}, body, std::nullopt, {},
                {{"If-Match", condition}}, calls)
        .then(QtFuture::Launch::Sync, [](OrderedJson answer) { return QtFuture::makeReadyFuture(std::move(answer)); })
        .onFailed([self, verb, plainPath, body, calls = QPointer<PbCallSet>(calls)](
                      const PbError& e) -> QFuture<OrderedJson> {
            if (e.status() != 404 || !self) throw;
            self->m_conditionalWrites = false;
            return self->send(verb, plainPath, {}, body, std::nullopt, {}, {}, calls.data());
        })
        .unwrap();
}

QFuture<OrderedJson> PbClient::authWithPassword(const QString& collection, const QString& identity,
                                                const QString& password) {
    OrderedJson body = OrderedJson::object();
    body["identity"] = toStd(identity);
    body["password"] = toStd(password);
    std::shared_ptr<PbAuthStore> store = m_store;
    return send("POST", collectionPath(collection, u"/auth-with-password"_s), {}, body)
        .then(QtFuture::Launch::Sync, [store](const OrderedJson& answer) {
            const OrderedJson& token = json_util::valueAt(answer, "token");
            const OrderedJson& record = json_util::valueAt(answer, "record");
            if (!token.is_string() || !record.is_object()) throw PbError(200, answer);
            store->save(toQt(token.get<std::string>()), record);
            return answer;
        });
}

QFuture<OrderedJson> PbClient::authRefresh(const QString& collection, std::optional<std::chrono::milliseconds> timeout) {
    return send("POST", collectionPath(collection, u"/auth-refresh"_s), {}, OrderedJson::object(), timeout);
}

QFuture<OrderedJson> PbClient::requestPasswordReset(const QString& collection, const QString& email) {
    OrderedJson body = OrderedJson::object();
    body["email"] = toStd(email);
    return send("POST", collectionPath(collection, u"/request-password-reset"_s), {}, body);
}

QFuture<OrderedJson> PbClient::requestVerification(const QString& collection, const QString& email) {
    OrderedJson body = OrderedJson::object();
    body["email"] = toStd(email);
    return send("POST", collectionPath(collection, u"/request-verification"_s), {}, body);
}

QFuture<OrderedJson> PbClient::requestEmailChange(const QString& collection, const QString& newEmail) {
    OrderedJson body = OrderedJson::object();
    body["newEmail"] = toStd(newEmail);
    return send("POST", collectionPath(collection, u"/request-email-change"_s), {}, body);
}

}  // namespace qiwu
