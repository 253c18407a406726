// A chat image as messages refer to it: only its id, 32 lowercase
// hexadecimal characters naming the stored PNG file (the image store keeps
// the files).
//
// Thread: an immutable value; any thread.
#pragma once

#include <QString>
#include <QStringView>

#include "utils/json_types.h"

namespace qiwu {

class AiImage {
public:
    // The scheme of a media url that names a stored image.
    static constexpr QStringView kUrlScheme = u"vek-image:";

    explicit AiImage(QString id) : m_id(std::move(id)) {}

    const QString& id() const { return m_id; }
    // {"media": {"url": "vek-image:" + id, "contentType": "image/png"}}: the
    // image's part of a message map.
    OrderedJson mediaPart() const;

    friend bool operator==(const AiImage&, const AiImage&) = default;

private:
    QString m_id;
};

}  // namespace qiwu
