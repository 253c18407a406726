#include "utils/gua_repository.h"

#include "utils/gua_errors.h"
#include "utils/gua_repository_internal.h"
#include "utils/json_util.h"

#include <QFile>
#include <atomic>
#include <mutex>

namespace qiwu {
namespace {

// Published once with release order after the table is complete; readers
// that see a non-null pointer therefore see the whole table.
std::atomic<const GuaRepository*> s_instance{nullptr};
// Guards the loading only, so two first callers do not both load.
std::mutex s_loadMutex;
// Guarded by s_loadMutex.
QString s_assetPath = QStringLiteral(":/assets/gua.json");

}  // namespace

void gua_repository_internal::setAssetPath(const QString& path) {
    std::lock_guard lock(s_loadMutex);
    s_assetPath = path;
}

QList<Gua> GuaRepository::parseTable(const QByteArray& text) {
    const OrderedJson doc = json_util::parseOrDiscard(text);
    if (doc.is_discarded()) throw GuaTableError(QStringLiteral("Hexagram table is not valid JSON"));
    if (!doc.is_array()) throw GuaTableError(QStringLiteral("Hexagram table is not a JSON array"));
    QList<Gua> guas;
    guas.reserve(static_cast<qsizetype>(doc.size()));
    for (const auto& element : doc) guas.append(Gua::fromJson(element));
    return guas;
}

const GuaRepository& GuaRepository::getInstance() {
    if (const auto* repo = s_instance.load(std::memory_order_acquire)) return *repo;
    std::lock_guard lock(s_loadMutex);
    if (const auto* repo = s_instance.load(std::memory_order_acquire)) return *repo;

    QFile file(s_assetPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw GuaTableError(QStringLiteral("Hexagram table asset cannot be read: ") + file.errorString());
    }
    // Deliberately never freed: entries are handed out by pointer for the
    // life of the process.
    const auto* repo = new GuaRepository(parseTable(file.readAll()));
    s_instance.store(repo, std::memory_order_release);
    return *repo;
}

const Gua* GuaRepository::getGuaByCode(QStringView code) {
    const auto* repo = s_instance.load(std::memory_order_acquire);
    if (!repo) return nullptr;
    for (const Gua& g : repo->m_guas) {
        if (g.code == code) return &g;
    }
    return nullptr;
}

const Gua* GuaRepository::getGuaByName(QStringView name) {
    const auto* repo = s_instance.load(std::memory_order_acquire);
    if (!repo) return nullptr;
    QString key = name.toString();
    key.remove(QChar(u'宫'));
    for (const Gua& g : repo->m_guas) {
        if (g.name == key || g.fullName == key) return &g;
    }
    return nullptr;
}

}  // namespace qiwu
