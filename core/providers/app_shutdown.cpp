#include "providers/app_shutdown.h"

#include "platform/session_bus.h"
#include "providers/ai_provider.h"
#include "service/ai_repository.h"
#include "service/diagnostics/app_diagnostics.h"
#include "service/isar_database.h"
#include "service/local_book_library.h"
#include "utils/worker_pools.h"

namespace qiwu::app_shutdown {

void finishWork(ProviderContainer& container) {
    // Only what was made: looking a service up must not make it now.
    if (container.exists(aiRepositoryProvider)) {
        const AsyncValue<std::shared_ptr<AiRepository>> repository = container.read(aiRepositoryProvider);
        if (repository.hasValue() && repository.value()) repository.value()->finishWrites();
    }
    // The library's file work runs on the background pool, so it is
    // finished first.
    if (LocalBookLibrary* library = LocalBookLibrary::sharedIfMade()) library->finish();
    // The databases' own long work (a previous account's cases leaving, an
    // index set aside being emptied) ends after its step; the next opening
    // goes on with it.
    isar_database::stopBackgroundWork();
    worker_pools::waitForAll();
    platform::finishSessionBusAhead();
    // The last database step: no worker is left to use them.
    isar_database::closeAll();
    AppDiagnostics::finish();
}

}  // namespace qiwu::app_shutdown
