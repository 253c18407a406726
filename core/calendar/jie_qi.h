// A named solar-term moment (节气), e.g. 立春 at 2024-02-04 16:26:53.
// Immutable value type.
#pragma once

#include <QString>

#include "calendar/solar.h"

namespace qiwu::calendar {

class JieQi {
public:
    JieQi(QString name, Solar solar) : m_name(std::move(name)), m_solar(solar) {}

    // One of the 24 term names (LunarUtil::jieQiNames).
    const QString& getName() const { return m_name; }
    const Solar& getSolar() const { return m_solar; }

private:
    QString m_name;
    Solar m_solar;
};

}  // namespace qiwu::calendar
