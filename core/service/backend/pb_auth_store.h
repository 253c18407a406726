// The backend client's authentication store: the token and the signed-in
// user's record, whether they make a valid sign-in now, and one `changed`
// signal per save or clear. The persisted form ("pb_auth") is its JSON text.
//
// Thread: UI thread.
#pragma once

#include "utils/json_util.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace qiwu {

class PbAuthStore : public QObject {
    Q_OBJECT
public:
    // `now` gives the current moment (the system clock when empty).
    explicit PbAuthStore(std::function<QDateTime()> now = {}, QObject* parent = nullptr);

    const QString& token() const { return m_token; }
    // The signed-in user's record as the backend returned it, or none.
    const std::optional<OrderedJson>& record() const { return m_record; }
    // The record's "id", or "" without a record.
    QString userId() const;
    // A token of exactly three parts whose payload's "exp" lies after now.
    bool isValid() const;
    QDateTime now() const;

    // Each emits `changed` once.
    void save(const QString& token, const std::optional<OrderedJson>& record);
    void clear();

    // {"token": token, "model": record} after a save; "" when cleared.
    QString persistedText() const;
    // Loads a persisted text without emitting: a JSON object gives its
    // "token" and, when "model" looks like a user record, the record; any
    // other text leaves the store empty.
    void restore(const QString& text);

    // The payload's "exp" (an integer, or a text holding one; else 0), or
    // none when the token does not have three parts with a JSON payload.
    static std::optional<qint64> tokenExpiry(const QString& token);
    static bool isTokenValid(const QString& token, const QDateTime& now);
    // Whether a record is one of an auth collection: it has "collectionId",
    // "collectionName", "verified" or "emailVisibility".
    static bool isUserRecord(const std::optional<OrderedJson>& record);
    // "collectionId/id" of a user record; none otherwise. Two states belong
    // to one account exactly when their keys are equal.
    static std::optional<QString> accountKey(const std::optional<OrderedJson>& record);

Q_SIGNALS:
    void changed();

private:
    std::function<QDateTime()> m_now;
    QString m_token;
    std::optional<OrderedJson> m_record;
};

}  // namespace qiwu
