// Application-wide state of the shell: the colour mode the user chose, kept
// in the case database's setting "theme" (0 follow the system, 1 light,
// 2 dark), its writing, and the program's version as the mine page shows it.
//
// Thread: UI thread, through the state container.
#pragma once

#include "utils/common.h"
#include "utils/package_info.h"

#include "providers/provider_container.h"

namespace qiwu {

// The setting row that holds the colour mode; written only by the settings page.
inline constexpr auto kThemeSettingKey = "theme";

// True when dark colours are in force: the colour mode of themeProvider,
// read without subscribing (0 while it is not known yet), as
// common::isDarkMode gives it.
// Thread: UI thread.
bool isDarkMode(ProviderContainer& container);

QFuture<int> buildTheme(const Ref& ref);

// The colour mode as stored: the integer value of the first "theme" row, or 0
// when there is none (or it has no integer). Waits for the case database and
// is rebuilt when that is replaced; the settings page invalidates it after
// every write. Kept alive for the whole run.
inline const FutureProvider<int> themeProvider(&buildTheme, HolderOptions{.name = "themeProvider"});

QFuture<int> writeColorMode(const Ref& ref, const int& mode);

// Computing the member for a mode writes that mode: it waits for the case
// database, puts a new "theme" row with the mode in one traced write
// transaction (the replacing key index leaves exactly one such row), then
// invalidates themeProvider. Its value is the mode written; a failed write
// is its error and leaves the stored mode as it was. Refreshing a member
// writes again, so choosing the mode in force also writes.
// Requires: mode is 0, 1 or 2 (else the member fails with
// std::invalid_argument and nothing is written).
inline const FutureProviderFamily<int, int> updateThemeProvider(&writeColorMode,
                                                                HolderOptions{.name = "updateThemeProvider"});

// "1.4.0(27)": the version, then the build number in brackets.
QString versionText(const PackageInfo& info);

// The package information of the running program. Kept alive.
inline const FutureProvider<PackageInfo> packageInfoProvider(
    [](const Ref&) { return QtFuture::makeReadyFuture(currentPackageInfo()); },
    HolderOptions{.name = "packageInfoProvider"});

QFuture<QString> buildAppVersion(const Ref& ref);

// The version text of packageInfoProvider, e.g. "1.4.0(27)". Kept alive.
inline const FutureProvider<QString> appVersionProvider(&buildAppVersion,
                                                        HolderOptions{.name = "appVersionProvider"});

}  // namespace qiwu
