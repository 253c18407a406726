/*
 * Points AppPaths at the temporary folder, then reloads the preferences so they follow the new
 * root; the destructor clears the override.
 */
#include "support/test_env.h"

#include "utils/app_paths.h"
#include "utils/preferences.h"

namespace qiwu::test {

TempAppEnv::TempAppEnv() {
    AppPaths::setOverrideRoot(m_dir.path());
    Preferences::instance().reload();
}

TempAppEnv::~TempAppEnv() {
    AppPaths::setOverrideRoot(QString());
}

}  // namespace qiwu::test
