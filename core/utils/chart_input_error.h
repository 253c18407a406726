// The typed failure of a chart computation whose input is unusable: which
// field is at fault, and the one Simplified-Chinese sentence that the user
// reads for it.
//
// Thread: any; values are immutable.
#pragma once

#include <QString>
#include <stdexcept>

namespace qiwu {

class ChartInputError : public std::invalid_argument {
public:
    enum class Field {
        BirthDate,  // no birth moment
        Longitude,  // missing for true solar time, or outside -180..180
    };

    ChartInputError(Field field, const QString& message)
        : std::invalid_argument(message.toStdString()), m_field(field), m_message(message) {}

    Field field() const noexcept { return m_field; }
    // The final sentence, shown as it is.
    const QString& message() const noexcept { return m_message; }

private:
    Field m_field;
    QString m_message;
};

}  // namespace qiwu
