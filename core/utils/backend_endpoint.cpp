/*
 * Supplies the build's backend address and reduces a configured text to a base address that
 * request paths can be appended to, or to an empty QUrl.
 */
#include "utils/backend_endpoint.h"

#include "qiwu_backend_url.h"

#include <QHostAddress>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::backend_endpoint {

QString fromBuild() { return QStringLiteral(QIWU_BACKEND_URL); }

QUrl validated(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // A host name such as "localhost" parses to a null address, hence the separate comparison by
    // name.
    const QHostAddress address(host);
    const bool loopback = host == u"localhost"_s || (!address.isNull() && address.isLoopback());
    if (scheme != u"https"_s && !(scheme == u"http"_s && loopback)) return {};
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    url.setPath(path);
    return url;
}

}  // namespace qiwu::backend_endpoint
