// The two kinds of programming-level failure a tool handler may raise about
// its input, which the run loop answers with a fixed sentence the model can
// act on instead of ending the task: a value outside what the tool accepts
// (an argument, range or index error), and text that does not parse (a date,
// a number, a record id). Handlers raise them; everything else a handler
// raises that is not an AiRequestException ends the task.
//
// The run loop also counts the standard library's std::invalid_argument and
// std::out_of_range (and so the program's own argument errors, which derive
// from std::invalid_argument) as argument errors.
//
// Thread: immutable values.
#pragma once

#include <stdexcept>

namespace qiwu {

class AgentArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class AgentFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qiwu
