#include "service/case_database.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/object_db_file.h"
#include "model/qimen_collection.h"
#include "model/setting.h"
#include "utils/app_paths.h"
#include "utils/preferences.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// Written only by an import; read at every opening of the case database.
const QString kDbNamePreference = u"dbname"_s;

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
    // The preference comes from a file anyone can edit: only a valid name may
    // name the database, never a path out of the documents folder.
    const std::optional<QString> name = Preferences::instance().getString(kDbNamePreference);
    if (name && object_db_file::isValidName(*name) &&
        QFileInfo(object_db_file::filePath(AppPaths::documentsDir(), *name)).isFile())
        return *name;
    return u"default"_s;
}

bool setCurrentDBName(const QString& name) { return Preferences::instance().setString(kDbNamePreference, name); }

}  // namespace qiwu
