// A value that is expensive to make (an asset decoded, an index built) and
// then never changes: made on first use and shared by every later caller.
// Callers that arrive while it is being made wait for that one making. A
// failure is thrown to its caller and not kept: the next call (a waiting one
// included) makes the value again, so a passing fault does not stay for the
// life of the process.
//
// Thread: any; get() may be called from any number of threads at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace qiwu {

template <class T>
class LoadOnce {
public:
    using Loader = std::function<std::shared_ptr<const T>()>;

    // Requires: loader returns a non-null value or throws.
    explicit LoadOnce(Loader loader) : m_loader(std::move(loader)) {}

    // The shared value, made now when it does not exist yet. Throws what the
    // loader throws.
    std::shared_ptr<const T> get() {
        std::lock_guard lock(m_mutex);
        if (!m_value) m_value = m_loader();
        return m_value;
    }

    // The value when it has been made already; null otherwise. Never loads.
    std::shared_ptr<const T> peek() {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    Loader m_loader;
    // Held for the whole of a making, so concurrent first callers wait for
    // it instead of making their own.
    std::mutex m_mutex;
    std::shared_ptr<const T> m_value;
};

}  // namespace qiwu
