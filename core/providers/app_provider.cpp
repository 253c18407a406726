#include "providers/app_provider.h"

#include "model/setting.h"
#include "providers/isar_provider.h"

#include <limits>

namespace qiwu {

ColorMode colorModeFromSetting(qint64 stored) {
    switch (stored) {
    case 1: return ColorMode::light;
    case 2: return ColorMode::dark;
    default: return ColorMode::system;
    }
}

namespace {

int readThemeSetting(std::shared_ptr<ObjectDatabase> db) {
    const std::optional<Setting> row =
        settings(*db).where(SettingQueryFilter::keyEqualTo(QString::fromLatin1(kThemeSettingKey))).findFirst();
    if (!row || !row->intValue) return 0;
    // Only small values mean anything; a value past int would wrap into one.
    const qint64 v = *row->intValue;
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max() ? int(v) : 0;
}

}  // namespace

QFuture<int> buildTheme(const Ref& ref) {
    // Depending on the case database makes a replaced database (an import)
    // rebuild the mode from the new database's own setting.
    return ref.watchFuture(isarClientProvider).then(&readThemeSetting);
}

}  // namespace qiwu
