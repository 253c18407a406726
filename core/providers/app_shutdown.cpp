#include "providers/app_shutdown.h"

#include <QThreadPool>

#include "platform/session_bus.h"
#include "providers/ai_provider.h"
#include "service/ai_repository.h"
#include "service/diagnostics/app_diagnostics.h"
#include "service/local_book_library.h"

namespace qiwu::app_shutdown {

void finishWork(ProviderContainer& container) {
    // Only what was made: looking a service up must not make it now.
    if (container.exists(aiRepositoryProvider)) {
        const AsyncValue<std::shared_ptr<AiRepository>> repository = container.read(aiRepositoryProvider);
        if (repository.hasValue() && repository.value()) repository.value()->finishWrites();
    }
    // The library's file work runs on Qt's pool, so it is finished first.
    if (LocalBookLibrary* library = LocalBookLibrary::sharedIfMade()) library->finish();
    // The application object waits for the pool as well, but only once its
    // windowing and fonts are gone, which the start-up worker uses.
    QThreadPool::globalInstance()->waitForDone();
    platform::finishSessionBusAhead();
    AppDiagnostics::finish();
}

}  // namespace qiwu::app_shutdown
