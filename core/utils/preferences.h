// The key/value preference store: small values that outlive the databases
// ("dbname", the backend sign-in, the AI settings). Kept as one JSON file in
// the application-support folder and rewritten atomically on every change.
//
// Thread: any; every call takes the store's mutex. Values are read from disk
// once, on first use.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <optional>

namespace qiwu {

class Preferences {
public:
    // The process-wide store, in the application-support folder.
    static Preferences& instance();

    // A store over an explicit file; used by tests.
    explicit Preferences(QString filePath);
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    // A list of texts; none when the value is missing or not such a list.
    std::optional<QStringList> getStringList(const QString& key) const;
    // A small record of several values; none when the value is not one.
    std::optional<QJsonObject> getObject(const QString& key) const;

    // Each write is on disk when the call returns; a failed write keeps the
    // old file and returns false.
    [[nodiscard]] bool setString(const QString& key, const QString& value);
    [[nodiscard]] bool setInt(const QString& key, qint64 value);
    [[nodiscard]] bool setBool(const QString& key, bool value);
    [[nodiscard]] bool setStringList(const QString& key, const QStringList& value);
    [[nodiscard]] bool setObject(const QString& key, const QJsonObject& value);
    [[nodiscard]] bool remove(const QString& key);

    QStringList keys() const;

    // Forgets what was read, so the next call reads the file again. For tests
    // that swap the application-support folder.
    void reload();

private:
    void loadLocked() const;
    bool storeLocked(const QString& key, const QJsonValue& value);

    QString m_path;
    mutable QMutex m_mutex;
    mutable bool m_loaded = false;           // guarded by m_mutex
    mutable QJsonObject m_values;            // guarded by m_mutex
};

}  // namespace qiwu
