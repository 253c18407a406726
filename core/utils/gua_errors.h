// Errors of the hexagram table and the na jia rules. Callers branch on the
// type; the message is the rule's own text (some are shown to the user as
// they are, such as "无效的日干: 子").
//
// Thread: plain value types.
#pragma once

#include <QString>
#include <stdexcept>

namespace qiwu {

// The hexagram table could not be loaded, or an entry of it is malformed.
class GuaTableError : public std::runtime_error {
public:
    explicit GuaTableError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A rule was called with an argument outside its domain (a line position
// outside 1 to 6, a text that is not a day stem, a malformed hexagram).
class GuaArgumentError : public std::invalid_argument {
public:
    explicit GuaArgumentError(const QString& message)
        : std::invalid_argument(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

}  // namespace qiwu
