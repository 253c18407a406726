// The one error type of the calendar engine: an invalid date, time or lunar month.
// Its text is a short English sentence naming the bad field; callers validate their input
// first and turn any failure into their own user message.
#pragma once

#include <stdexcept>
#include <string>

namespace qiwu::calendar {

class CalendarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qiwu::calendar
