/*
 * Builds the JSON body of a record, writing every absent member as an explicit null.
 */
#include "model/qimen.h"

#include "utils/json_util.h"
#include "utils/time_text.h"

namespace qiwu {

using json_util::textOrNull;

namespace {

// A moment that is set but invalid also gives null.
OrderedJson qimenTimeOrNull(const std::optional<QDateTime>& moment) {
    return moment && moment->isValid() ? OrderedJson(time_text::utcText(*moment).toStdString())
                                       : OrderedJson(nullptr);
}

}  // namespace

OrderedJson Qimen::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["date"] = qimenTimeOrNull(date);
    json["randomDate"] = qimenTimeOrNull(randomDate);
    json["question"] = textOrNull(question);
    json["summary"] = textOrNull(summary);
    // An empty list gives "", no list gives null.
    json["tags"] = tags ? OrderedJson(tags->join(u',').toStdString()) : OrderedJson(nullptr);
    return json;
}

}  // namespace qiwu
