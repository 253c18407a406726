// The record of one liuyao (six lines) case: when it was cast, the question,
// the hexagrams, the six lines, notes, tags and the ties to its backend
// record; its backend JSON form; and how a damaged record shows itself.
//
// Thread: a plain value type; use a record from one thread at a time.
#pragma once

#include "model/object_db_value.h"
#include "model/yao_type.h"
#include "utils/json_types.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace qiwu {

// A record, or a backend record's map, that cannot be a chart: a required
// text missing, a line name that is no line type, or not exactly six lines.
// Turning such data into some other hexagram would show a wrong chart, so it
// is refused instead. message() is the sentence shown where the case would be.
class LiuyaoFormatError : public std::invalid_argument {
public:
    enum class Kind {
        NotText,          // a field that must be text is missing or of another type
        UnknownLineType,  // a line name that is none of the four line types
        WrongLineCount,   // not exactly six lines
    };
    LiuyaoFormatError(Kind kind, QString field, const QString& message);

    Kind kind() const { return m_kind; }
    // The JSON key or field concerned ("question", "yaoList" …), for logs.
    const QString& field() const { return m_field; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
    QString m_field;
};

struct Liuyao {
    qint64 id = kAutoIncrement;  // storing the record assigns the next free id
    // The casting moment as local clock time; none when the case was cast on
    // a month and a day only.
    std::optional<QDateTime> date;
    // Set exactly when `date` is none: the month as entered (ending in its
    // branch), "-", the day's stem-branch, e.g. "寅-甲子".
    std::optional<QString> ganZhiDate;
    QString question;
    QString zhuaGua;                  // short name of the main hexagram
    std::optional<QString> bianGua;   // short name of the changed one; none when no line moves
    std::optional<QString> summary;
    QList<YaoType> yaoList;           // index 0 is the top line, index 5 the bottom line
    std::optional<QStringList> tags;
    QDateTime createdAt;              // invalid until the maker sets it
    std::optional<QString> objectId;  // backend record id once synchronised
    std::optional<QDateTime> updatedAt;
    // When each part of the case was last edited, as JSON text (see
    // service/case_edit_times.h); none for a record stored before such
    // times were kept. Never part of the backend body of toJson.
    std::optional<QString> editedAt;

    // Set only when a stored record is read whose line list is damaged (a
    // name that is no line type, or not six names): the names exactly as
    // stored, so that writing the record back or syncing it loses nothing.
    // `yaoList` is empty then. Assigning six lines to `yaoList` supersedes it.
    std::optional<QStringList> damagedYaoList;

    // Why this record cannot be charted: its line list is damaged or does not
    // hold exactly six lines. None for an intact record. Readers show the
    // error's message in place of the chart and never index `yaoList` then.
    std::optional<LiuyaoFormatError> damage() const;

    // The line names as they are written to the database and to the backend:
    // the names of `yaoList`, or the damaged names when `yaoList` is empty.
    QStringList storedYaoNames() const;
    // Sets the lines from stored names: `yaoList` when they are six line
    // names, else an empty `yaoList` and the names kept in `damagedYaoList`.
    void setStoredYaoNames(const QStringList& names);

    // Arguments of copyWith: a field given with a value replaces it; one not
    // given, or given as none, keeps the current value.
    struct Changes {
        std::optional<QString> objectId;
        std::optional<QString> question;
        std::optional<QDateTime> updatedAt;
    };
    // A copy with the same id and every other field, and the given changes.
    // No call clears a field; assign the member to clear one.
    Liuyao copyWith(const Changes& changes) const;

    // The body of the backend record: "date" (UTC ISO-8601 with
    // milliseconds and "Z", or null), "ganZhiDate", "question", "zhuaGua",
    // "bianGua", "summary", "yaoList" (names joined by ","), "tags" (the
    // non-empty tags joined by ",", or null without a list), in this order.
    // id, createdAt, objectId and updatedAt are never part of it.
    OrderedJson toJson() const;

    // The record of a backend record's map: id is kAutoIncrement, objectId and
    // updatedAt are none, createdAt is not set (the caller sets it).
    // Throws LiuyaoFormatError when "question" or "zhuaGua" is not text, any
    // other present field is not text, a line name is no line type, or the
    // lines are not exactly six.
    static Liuyao fromJson(const OrderedJson& json);

    // Field by field (a case record is followed as a value: an unchanged one
    // stops there).
    friend bool operator==(const Liuyao&, const Liuyao&) = default;
};

}  // namespace qiwu
