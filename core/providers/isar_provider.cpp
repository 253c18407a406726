#include "providers/isar_provider.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/qimen_collection.h"
#include "model/setting.h"
#include "service/isar_database.h"
#include "utils/app_paths.h"
#include "utils/preferences.h"

#include <QDebug>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// The preference comes from a file anyone can edit, and an import writes it:
// only a plain file name may name the database, never a path out of the
// documents folder.
bool isPlainFileName(const QString& name) {
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(u"..") ||
        name.contains(u':'))
        return false;
    for (QChar c : name)
        if (c.unicode() < 0x20) return false;
    return true;
}

}  // namespace

const SchemaList& caseCollectionSchemas() {
    // One line per collection, in this order: Liuyao, Bazi, Setting, Qimen.
    static const SchemaList schemas{
        &liuyaoSchema(),
        &baziSchema(),
        &settingSchema(),
        &qimenSchema(),
    };
    return schemas;
}

QString getCurrentDBName() {
    const std::optional<QString> name = Preferences::instance().getString(u"dbname"_s);
    if (name && isPlainFileName(*name) &&
        QFileInfo(AppPaths::documentsDir() + u'/' + *name + u".isar"_s).isFile())
        return *name;
    return u"default"_s;
}

std::shared_ptr<ObjectDatabase> isarClient() {
    auto db = isar_database::openIsarDatabase(caseCollectionSchemas(), AppPaths::documentsDir(), getCurrentDBName());
    qDebug().noquote() << u"isar: "_s + db->path();
    return db;
}

QFuture<database_backup::ImportResult> importCaseDatabase(ProviderContainer& container, const QString& chosenPath,
                                                          qint64 nowMs) {
    return database_backup::importCaseDatabase(chosenPath, nowMs)
        .then(&container, [&container](const database_backup::ImportResult& result) {
            if (result.imported()) container.invalidate(isarClientProvider);
            return result;
        });
}

}  // namespace qiwu
