#include "utils/app_links.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// Only web addresses are handed to the browser: a build setting mistyped as
// a file path or another scheme must not open something else on the machine.
QUrl webUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    return scheme == u"https"_s || scheme == u"http"_s ? url : QUrl();
}

}  // namespace

AppLinks AppLinks::fromBuild() {
    return {QStringLiteral(QIWU_WEBSITE_URL), QStringLiteral(QIWU_DOWNLOAD_URL)};
}

QUrl AppLinks::websiteUrl() const { return webUrl(website); }

QUrl AppLinks::privacyPolicyUrl() const {
    QUrl url = websiteUrl();
    if (url.isEmpty()) return {};
    // The policy is a page of the site itself, whatever page the site's
    // address points at.
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    url.setPath(path + u"/privacy-policy.html"_s);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl AppLinks::downloadUrl() const { return webUrl(download); }

}  // namespace qiwu
