#include "providers/app_provider.h"

#include "model/setting.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"

#include <QCoreApplication>
#include <limits>
#include <stdexcept>


namespace qiwu {

bool isDarkMode(ProviderContainer& container) {
    const AsyncValue<int> mode = container.read(themeProvider);
    return common::isDarkMode(colorModeFromSetting(mode.hasValue() ? mode.value() : 0));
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

QFuture<int> writeColorMode(const Ref& ref, const int& mode) {
    if (mode < 0 || mode > 2) throw std::invalid_argument("colour mode outside 0 to 2");
    return ref.watchFuture(isarClientProvider).then([ref, mode](const std::shared_ptr<ObjectDatabase>& db) {
        DiagnosticTransactions::diagnosticWriteTxn(*db, [&] {
            settings(*db).put(Setting{.key = QString::fromLatin1(kThemeSettingKey), .intValue = mode});
        });
        // Only after the commit: a failed write leaves the display as it was.
        ref.invalidate(themeProvider);
        return mode;
    });
}

QString versionText(const PackageInfo& info) { return info.version + u'(' + info.buildNumber + u')'; }

QFuture<QString> buildAppVersion(const Ref& ref) {
    return ref.watchFuture(packageInfoProvider).then(&versionText);
}

}  // namespace qiwu
