// The backend's base address, a setting of the build (QIWU_BACKEND_URL). The
// default build names none, so the program runs fully offline until one is
// set. Sign-ins and cases travel over it, so only HTTPS is accepted, except on
// the machine's own loopback addresses (a local server during development).
//
// Thread: any; pure functions.
#pragma once

#include <QString>
#include <QUrl>

namespace qiwu::backend_endpoint {

// The address this build was made with; empty when none.
QString fromBuild();

// The base address to send requests to, or an empty QUrl when `text` is
// empty, not an absolute http(s) address with a host, or plain http to a
// host other than localhost, 127.0.0.0/8 or ::1. A trailing "/" is dropped.
QUrl validated(const QString& text);

}  // namespace qiwu::backend_endpoint
