// The addresses the mine page links to: the product's web site, its privacy
// policy (the site's page "/privacy-policy.html") and the download site that
// offers updates. They are settings of the build, empty unless the build
// names them.
//
// Thread: any; a plain value.
#pragma once

#include <QString>
#include <QUrl>

namespace qiwu {

struct AppLinks {
    QString website;   // base address of the product's web site
    QString download;  // download site for updates

    // The addresses this build was made with (QIWU_WEBSITE_URL, QIWU_DOWNLOAD_URL).
    static AppLinks fromBuild();

    // Each is the address to open, or an empty QUrl when the build left it
    // unset or it is not an http or https address.
    QUrl websiteUrl() const;
    QUrl privacyPolicyUrl() const;
    QUrl downloadUrl() const;
};

}  // namespace qiwu
