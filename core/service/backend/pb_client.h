// The one client of the backend, a PocketBase server, over its published
// REST interface: every request goes under the configured base address with
// "Accept-Language: en-US" and, while the authentication store is valid, the
// token itself as "Authorization". Record collections, password sign-in,
// token renewal, account mails and the real-time channel (pb_realtime.h).
// Every answer also tells it the server's time (server_clock.h).
//
// Thread: UI thread. Calls return at once; futures resolve on the UI thread.
// A listing's pages are read on the sync's pool (utils/worker_pools.h).
// Lifetime: owns its network access; shares the authentication store.
#pragma once

#include "service/backend/pb_auth_store.h"
#include "service/backend/pb_listing.h"
#include "service/backend/server_clock.h"
#include "utils/json_util.h"

#include <QByteArrayList>
#include <QFuture>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

namespace qiwu {

class PbRealtime;

// A failed call: the answer's status (0 when no answer arrived, e.g. the
// connection failed or no backend is configured) and its JSON object (empty
// when the answer was not one).
class PbError : public std::runtime_error {
public:
    PbError(int status, OrderedJson data);
    int status() const { return m_status; }
    const OrderedJson& data() const { return m_data; }
    // The answer's "message", or "" without one.
    QString message() const;
    // "ClientResponseError <status>: <message>", for the debug log.
    QString text() const;

private:
    int m_status;
    OrderedJson m_data;
};

// A failed call's exception for the debug log: a PbError's text(), another
// exception's what(), else "unknown error".
QString pbFailureText(const std::exception_ptr& error);

// Whether a call failed for want of any answer (PbError status 0, or
// PbTimeoutError): the backend is out of reach, and the calls after it would
// wait and fail the same way.
bool pbUnanswered(const std::exception_ptr& error);

// Whether a conditional write was refused (PbError 412): the record is no
// longer as the writer read it, and nothing was written.
bool pbRecordMovedOn(const std::exception_ptr& error);

// No answer within the time a call allowed; a different kind of failure.
class PbTimeoutError : public std::runtime_error {
public:
    PbTimeoutError() : std::runtime_error("backend request timed out") {}
};

// Calls a caller made through a client (send, getOne, create and the
// conditional writes take the set as their last argument) that it can end
// together. A call that has heard nothing yet when the backend answers again
// after a time without answers (PbClient::backendReturned) went out on a
// road that is gone: it would wait there for the whole stall limit, and the
// caller does better to send again. UI thread only; the set may go before
// its calls end.
class PbCallSet : public QObject {
public:
    explicit PbCallSet(QObject* parent = nullptr) : QObject(parent) {}

    // Ends the set's calls that have not heard the start of their answer yet
    // (its status line); a call whose answer is coming goes on. Each ended
    // call fails at once with PbError status 0, as a call without an answer
    // does, but tells the client nothing of the backend, which the caller
    // knows to be there.
    void abandonUnheard();

private:
    friend class PbClient;
    void add(QNetworkReply* reply);
    QList<QPointer<QNetworkReply>> m_open;
};

class PbClient : public QObject {
    Q_OBJECT
public:
    // An empty `endpoint` makes every call fail with status 0. The server
    // clock's time between answers runs on `steady` (the platform's steady
    // clock when empty).
    PbClient(QUrl endpoint, std::shared_ptr<PbAuthStore> store, QObject* parent = nullptr,
             ServerClock::SteadyClock steady = {});
    ~PbClient() override;

    // A client shared by the continuations of its calls. The last of them can
    // let go while one of the client's own replies is being destroyed, so the
    // client is deleted from the event loop instead of on the spot; once the
    // application is closing down there is no loop left, and it goes at once.
    static std::shared_ptr<PbClient> makeShared(QUrl endpoint, std::shared_ptr<PbAuthStore> store,
                                                ServerClock::SteadyClock steady = {});

    const QUrl& endpoint() const { return m_endpoint; }
    PbAuthStore& authStore() const { return *m_store; }
    const std::shared_ptr<PbAuthStore>& authStorePtr() const { return m_store; }
    PbRealtime& realtime();

    // The server's clock as learnt from this client's answers: the Date
    // header of every answer, and the "updated" of a record a create or an
    // update returns. Its wall clock is the authentication store's; the
    // time between answers runs on the steady clock.
    const ServerClock& serverClock() const { return m_serverClock; }
    ServerClock& serverClock() { return m_serverClock; }

    // The least the server's clock can read now, by the Date of each of the
    // client's latest answers and the time the device's steady clock has
    // counted since it came: the lowest of the last few, so that one odd
    // answer (a proxy's page) cannot put it late, and none before two have
    // come. The device's wall clock, which the user may set at any moment,
    // plays no part.
    std::optional<qint64> serverTimeFloorMs() const;

    // How a successful answer's body, in the pieces it came in
    // (QByteArrayList::join makes it whole), becomes a call's result;
    // `dateMs` is the answer's Date header (milliseconds since the epoch),
    // none without one.
    using AnswerReader = std::function<OrderedJson(const QByteArrayList& body, std::optional<qint64> dateMs)>;

    // One call: `path` under the base address ("/api/..."). Resolves with the
    // answer's JSON object ({} for an empty answer), or with what `read`
    // makes of a successful answer when it is given. Fails with PbError, or
    // PbTimeoutError after `timeout` when one is given. Without one, a call
    // that receives nothing for the stall limit fails with PbError status 0,
    // as an unreachable backend does: a frozen server never holds a caller.
    // A call given a `calls` set belongs to it (PbCallSet::abandonUnheard).
    QFuture<OrderedJson> send(const QByteArray& verb, const QString& path, const QUrlQuery& query = {},
                              const std::optional<OrderedJson>& body = std::nullopt,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                              AnswerReader read = {}, const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                              PbCallSet* calls = nullptr);

    // ---- records: "/api/collections/<collection>/records" ---------------
    // Every record, page by page in the order of their ids: each page asks
    // for kListingPage records ("skipTotal") whose id sorts after the last
    // one of the page before (pb_listing.h, idsAfterFilter), until a page
    // holds fewer records than the page size the backend reports. A record
    // that exists from the first page's request to the last page's answer is
    // listed, whatever is deleted or made meanwhile; one made meanwhile may
    // be missed, one deleted meanwhile may be listed. Records of a page that
    // does not read whole come as far as they could be read (pb_listing.h);
    // a page that holds no listing, or whose last id cannot name the next
    // page or does not sort after the page before, fails the call.
    QFuture<QList<OrderedJson>> listAll(const QString& collection);
    // One page of records as `query` asks for it ("filter", "sort",
    // "perPage", "skipTotal", …), read as a page of listAll is (on the
    // sync's pool); the future resolves on the UI thread.
    QFuture<PbListingPage> listPage(const QString& collection, const QUrlQuery& query);
    // How many records of the collection the account may list (its
    // "totalItems"), asked for with a page of one record's id.
    QFuture<qint64> countRecords(const QString& collection);
    // As listAll, a page at a time: `onPage` has each page (its records, with
    // what could not be read of each, and when its answer came) while the
    // next page is being read, and stops the listing by returning false.
    // Completes after the last page was handed over (or the caller stopped);
    // fails as listAll, with the pages before the failure handed over.
    QFuture<void> listPages(const QString& collection, std::function<bool(PbListingPage)> onPage);
    // As listPages, for a caller whose work on a page goes on after onPage
    // returns: the future onPage returns tells when it is through and
    // whether to go on. The next page is handed over, and the one after it
    // asked for, only then, so pages never pile up behind a slow caller;
    // the listing ends once the caller is through with its last page. A
    // failed future fails the listing with its exception.
    QFuture<void> listPagesPaced(const QString& collection, std::function<QFuture<bool>(PbListingPage)> onPage);
    // One record, as far as it can be read (pb_listing.h); an answer that
    // holds no object gives an empty one, as an empty answer does.
    QFuture<PbListedRecord> getOne(const QString& collection, const QString& id, PbCallSet* calls = nullptr);
    QFuture<OrderedJson> create(const QString& collection, const OrderedJson& body, PbCallSet* calls = nullptr);
    QFuture<OrderedJson> update(const QString& collection, const QString& id, const OrderedJson& body);
    QFuture<OrderedJson> remove(const QString& collection, const QString& id);
    // An update of a case record ("liuyao", "bazi") that goes through only
    // while the record is as this device last read it: its "updated" still
    // `readUpdated` (the backend's conditional writes, backend/pb_hooks).
    // When another write landed since, or the record is gone or not this
    // account's, nothing is written and the call fails with PbError 412. A
    // backend without them (it answers 404: no such route) gets the plain
    // update instead, as it does for the rest of the client's life.
    QFuture<OrderedJson> updateIfUnchanged(const QString& collection, const QString& id, const OrderedJson& body,
                                           const QString& readUpdated, PbCallSet* calls = nullptr);
    // The deletion of a case record, on the same condition.
    QFuture<OrderedJson> removeIfUnchanged(const QString& collection, const QString& id, const QString& readUpdated,
                                           PbCallSet* calls = nullptr);

    // ---- accounts ---------------------------------------------------------
    // Signs in and saves the answer's "token" and "record" into the store.
    QFuture<OrderedJson> authWithPassword(const QString& collection, const QString& identity,
                                          const QString& password);
    // Renews the current token; the answer is returned, not saved.
    QFuture<OrderedJson> authRefresh(const QString& collection,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QFuture<OrderedJson> requestPasswordReset(const QString& collection, const QString& email);
    QFuture<OrderedJson> requestVerification(const QString& collection, const QString& email);
    QFuture<OrderedJson> requestEmailChange(const QString& collection, const QString& newEmail);

    // The records a page of listPages asks for: the most PocketBase gives.
    static constexpr int kListingPage = 500;

    // How long a call may go without receiving anything (30 s; tests
    // shorten it). Applies to calls started afterwards.
    void setStallLimit(std::chrono::milliseconds limit) { m_stallLimit = limit; }
    std::chrono::milliseconds stallLimit() const { return m_stallLimit; }

    // The headers every request carries.
    void decorate(class QNetworkRequest& request) const;
    QNetworkAccessManager& network() { return m_network; }

    // Called by the real-time channel: it reached the backend (the backend
    // named its connection), or it could not.
    void noteAnswered();
    void noteUnanswered() { m_unanswered = true; }

Q_SIGNALS:
    // The server clock's offset against the wall clock changed (an answer
    // moved it, or the wall clock was set since the last change).
    void serverClockChanged();
    // The backend answered again after a call that got no answer at all:
    // whatever waits to try again may go now.
    void backendReturned();

private:
    QFuture<OrderedJson> writeIfUnchanged(const QByteArray& verb, const QString& collection, const QString& id,
                                          const std::optional<OrderedJson>& body, const QString& readUpdated,
                                          PbCallSet* calls);
    // What an answer tells of the server's time: its Date (`dateMs`) and,
    // for a write, its record's "updated".
    void learnServerTime(std::optional<qint64> dateMs, const QByteArray& verb, const OrderedJson* answer,
                         qint64 sentMs, qint64 receivedMs);

    QUrl m_endpoint;
    std::shared_ptr<PbAuthStore> m_store;
    QNetworkAccessManager m_network;
    PbRealtime* m_realtime = nullptr;
    ServerClock m_serverClock;
    std::chrono::milliseconds m_stallLimit{30000};
    bool m_unanswered = false;  // a call got no answer, and none has come since
    bool m_conditionalWrites = true;  // false once the backend turned out to have none
    // The Date of the latest answers, with the steady clock's reading as
    // each came.
    struct DatedAnswer {
        qint64 dateMs = 0;
        qint64 steadyMs = 0;
    };
    QList<DatedAnswer> m_dated;
};

}  // namespace qiwu
