/*
 * Holds named values in one JSON object, read from disk lazily and written back whole on each
 * change. Getters lock, load and check the type, so a missing key and a value of another type both
 * come back as none. Setters lock and hand over to storeLocked. The two Locked helpers take no
 * lock themselves: QMutex is not recursive, so they must be called with it already held.
 */
#include "utils/preferences.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <memory>

#include "utils/app_paths.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

Preferences& Preferences::instance() {
    // Re-resolved per call so a test that moves the application-support folder
    // gets a store in the new place.
    static QMutex mutex;
    // A changed path destroys the previous store, so a reference from an earlier call must not be
    // kept across a folder move.
    static std::unique_ptr<Preferences> store;
    QMutexLocker lock(&mutex);
    const QString path = AppPaths::applicationSupportDir() + u"/preferences.json"_s;
    if (!store || store->m_path != path) store = std::make_unique<Preferences>(path);
    return *store;
}

Preferences::Preferences(QString filePath) : m_path(std::move(filePath)) {}

void Preferences::loadLocked() const {
    if (m_loaded) return;
    // Set before the file is opened, so a missing file counts as loaded and empty instead of being
    // tried on each read.
    m_loaded = true;
    m_values = QJsonObject();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // A damaged file reads as empty; it is replaced on the next write.
    if (doc.isObject()) m_values = doc.object();
}

bool Preferences::storeLocked(const QString& key, const QJsonValue& value) {
    loadLocked();
    // The change is made on a copy; if the write fails, m_values still matches the old file.
    QJsonObject next = m_values;
    // Undefined is the mark for removal, passed by remove(); removing an absent key still rewrites
    // the file.
    if (value.isUndefined())
        next.remove(key);
    else
        next.insert(key, value);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(next).toJson(QJsonDocument::Indented));
    // QSaveFile remembers an earlier write error and fails here, leaving the old file in place.
    if (!file.commit()) return false;
    m_values = next;
    return true;
}

std::optional<QString> Preferences::getString(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    loadLocked();
    const QJsonValue v = m_values.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<qint64> Preferences::getInt(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    loadLocked();
    const QJsonValue v = m_values.value(key);
    if (!v.isDouble()) return std::nullopt;
    // Gives 0 for a number that is not whole: 2.5 reads as 0, not as none.
    return v.toInteger();
}

std::optional<bool> Preferences::getBool(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    loadLocked();
    const QJsonValue v = m_values.value(key);
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    loadLocked();
    const QJsonValue v = m_values.value(key);
    if (!v.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        // One item that is not text rejects the whole list: ["a", 1] gives none, not "a".
        if (!item.isString()) return std::nullopt;
        out.push_back(item.toString());
    }
    return out;
}

std::optional<QJsonObject> Preferences::getObject(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    loadLocked();
    const QJsonValue v = m_values.value(key);
    if (!v.isObject()) return std::nullopt;
    return v.toObject();
}

bool Preferences::setObject(const QString& key, const QJsonObject& value) {
    QMutexLocker lock(&m_mutex);
    return storeLocked(key, value);
}

bool Preferences::setStringList(const QString& key, const QStringList& value) {
    QMutexLocker lock(&m_mutex);
    return storeLocked(key, QJsonArray::fromStringList(value));
}

bool Preferences::setString(const QString& key, const QString& value) {
    QMutexLocker lock(&m_mutex);
    return storeLocked(key, value);
}

bool Preferences::setInt(const QString& key, qint64 value) {
    QMutexLocker lock(&m_mutex);
    return storeLocked(key, value);
}

bool Preferences::setBool(const QString& key, bool value) {
    QMutexLocker lock(&m_mutex);
    return storeLocked(key, value);
}

bool Preferences::remove(const QString& key) {
    QMutexLocker lock(&m_mutex);
    return storeLocked(key, QJsonValue(QJsonValue::Undefined));
}

QStringList Preferences::keys() const {
    QMutexLocker lock(&m_mutex);
    loadLocked();
    return m_values.keys();
}

void Preferences::reload() {
    QMutexLocker lock(&m_mutex);
    m_loaded = false;
}

}  // namespace qiwu
