/*
 * Keeps a sign-in token and its user record together in memory and turns the pair into one JSON
 * text and back. Validity is not stored: each call decodes the token's payload again and compares
 * its expiry with the clock, so a sign-in can lapse without `changed` being emitted. Saving and
 * clearing emit the signal, while restoring is silent.
 */
#include "service/backend/pb_auth_store.h"

#include <QByteArray>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

using json_util::toQt;
using json_util::toStd;

PbAuthStore::PbAuthStore(std::function<QDateTime()> now, QObject* parent) : QObject(parent), m_now(std::move(now)) {}

QDateTime PbAuthStore::now() const { return m_now ? m_now() : QDateTime::currentDateTimeUtc(); }

QString PbAuthStore::userId() const {
    // The optional may hold a JSON value that is not an object, such as null, so both cases are
    // ruled out before the lookup.
    if (!m_record || !m_record->is_object()) return {};
    const OrderedJson& id = json_util::valueAt(*m_record, "id");
    return id.is_string() ? toQt(id.get<std::string>()) : QString();
}

bool PbAuthStore::isValid() const { return isTokenValid(m_token, now()); }

void PbAuthStore::save(const QString& token, const std::optional<OrderedJson>& record) {
    m_token = token;
    m_record = record;
    // Emitted after both fields are set, so a directly connected slot reads the new token with its
    // own record.
    Q_EMIT changed();
}

void PbAuthStore::clear() {
    m_token.clear();
    m_record.reset();
    Q_EMIT changed();
}

QString PbAuthStore::persistedText() const {
    if (m_token.isEmpty() && !m_record) return {};
    OrderedJson json = OrderedJson::object();
    json["token"] = toStd(m_token);
    // A token without a record is written with a null "model", which `restore` reads back as no
    // record.
    json["model"] = m_record ? *m_record : OrderedJson(nullptr);
    return toQt(json_util::compactDump(json));
}

void PbAuthStore::restore(const QString& text) {
    // Emptied first, so each early return below leaves no part of the previous sign-in behind.
    m_token.clear();
    m_record.reset();
    if (text.isEmpty()) return;
    const OrderedJson json = json_util::parseOrDiscard(text.toUtf8());
    if (!json.is_object()) return;
    const OrderedJson& token = json_util::valueAt(json, "token");
    if (token.is_string()) m_token = toQt(token.get<std::string>());
    const OrderedJson& model = json_util::valueAt(json, "model");
    // A model that fails this check is dropped, but the token read above stays.
    if (isUserRecord(model)) m_record = model;
}

std::optional<qint64> PbAuthStore::tokenExpiry(const QString& token) {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) return std::nullopt;
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const OrderedJson json = json_util::parseOrDiscard(payload);
    if (!json.is_object()) return std::nullopt;
    const OrderedJson& exp = json_util::valueAt(json, "exp");
    if (exp.is_number_integer()) return exp.get<qint64>();
    if (exp.is_number_float()) {
        // PocketBase writes whole seconds; a fraction is cut to them.
        const double seconds = exp.get<double>();
        // The range is tested before the cast because converting a double that does not fit is
        // undefined; 1700000000.9 gives 1700000000, and -5.0 gives 0.
        return seconds > 0 && seconds < 1e15 ? std::optional<qint64>(qint64(seconds)) : std::optional<qint64>(0);
    }
    if (exp.is_string()) {
        bool ok = false;
        const qint64 v = toQt(exp.get<std::string>()).trimmed().toLongLong(&ok);
        // Only whole numbers convert: " 1700000000 " is accepted after trimming, "12.5" gives 0.
        return ok ? v : 0;
    }
    return 0;
}

bool PbAuthStore::isTokenValid(const QString& token, const QDateTime& now) {
    const std::optional<qint64> exp = tokenExpiry(token);
    // The comparison is strict: at second 1000 an expiry of 1000 has lapsed, 1001 has not.
    return exp && *exp > now.toSecsSinceEpoch();
}

bool PbAuthStore::isUserRecord(const std::optional<OrderedJson>& record) {
    if (!record || !record->is_object()) return false;
    return record->contains("collectionId") || record->contains("collectionName") || record->contains("verified") ||
           record->contains("emailVisibility");
}

std::optional<QString> PbAuthStore::accountKey(const std::optional<OrderedJson>& record) {
    if (!isUserRecord(record)) return std::nullopt;
    const OrderedJson& collection = json_util::valueAt(*record, "collectionId");
    const OrderedJson& id = json_util::valueAt(*record, "id");
    const QString c = collection.is_string() ? toQt(collection.get<std::string>()) : QString();
    const QString i = id.is_string() ? toQt(id.get<std::string>()) : QString();
    // A part that is not a string counts as empty: collection "abc" with the numeric id 5 gives
    // "abc/".
    return c + u'/' + i;
}

}  // namespace qiwu
