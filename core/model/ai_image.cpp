/*
 * Builds the JSON part for an image: a "media" object with the scheme-prefixed id and a fixed PNG
 * type.
 */
#include "model/ai_image.h"

#include "utils/json_util.h"

namespace qiwu {

OrderedJson AiImage::mediaPart() const {
    OrderedJson media = OrderedJson::object();
    media["url"] = (kUrlScheme.toString() + m_id).toStdString();
    media["contentType"] = "image/png";
    OrderedJson part = OrderedJson::object();
    part["media"] = std::move(media);
    return part;
}

}  // namespace qiwu
