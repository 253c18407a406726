// Reports every push, pop and replacement on the root navigator to the
// diagnostics log as a `route` event with the kind of the route now on top
// (none/first, the assistant, a pop-up, another page). Never a route's name.
//
// Thread: UI thread. Not owned by the navigator; the root view keeps it.
#pragma once

#include "components/navigator.h"

namespace qiwu::ui {

class DiagnosticNavigatorObserver : public NavigatorObserver {
public:
    void didPush(Route* route, Route* previousRoute) override;
    void didPop(Route* route, Route* previousRoute) override;
    void didReplace(Route* newRoute, Route* oldRoute) override;

    // The kind number the log records for `route` being on top (0 to 3).
    static int routeKind(const Route* route);
};

}  // namespace qiwu::ui
