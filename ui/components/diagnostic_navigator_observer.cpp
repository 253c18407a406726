/*
 * Turns navigator callbacks into log events by passing the route that ends up on top through one
 * mapping, which the static number lookup shares.
 */
#include "components/diagnostic_navigator_observer.h"

#include "service/diagnostics/app_diagnostics.h"

namespace qiwu::ui {
namespace {

// A null route counts as the first one; each access is guarded, so a pop with nothing beneath can
// still be reported.
DiagnosticRouteKind kindOf(const Route* route) {
    return AppDiagnostics::routeKindOf(!route || route->isFirst(), route ? route->name() : QString(),
                                       route && route->isPopup());
}

}  // namespace

int DiagnosticNavigatorObserver::routeKind(const Route* route) { return static_cast<int>(kindOf(route)); }

void DiagnosticNavigatorObserver::didPush(Route* route, Route*) { AppDiagnostics::route(kindOf(route)); }

void DiagnosticNavigatorObserver::didPop(Route*, Route* previousRoute) {
    // The route below is what the user now sees.
    AppDiagnostics::route(kindOf(previousRoute));
}

void DiagnosticNavigatorObserver::didReplace(Route* newRoute, Route*) { AppDiagnostics::route(kindOf(newRoute)); }

}  // namespace qiwu::ui
