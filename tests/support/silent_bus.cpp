/*
 * Holds a Unix socket open without speaking the bus protocol. The constructor binds and listens,
 * then starts a thread that accepts one connection, reports it through one promise and waits on a
 * second one before closing it. The shared state sits behind a pointer, so its address stays fixed
 * for the thread.
 */
#include "support/silent_bus.h"

#include <QFile>

#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qiwu::test {

struct SilentBus::State {
    QByteArray path;
    int listening = -1;
    std::promise<void> taken;
    std::future<void> takenSeen = taken.get_future();
    std::promise<void> hangingUp;
    // A promise can be set once, and a second set_value would throw; this lets hangUp() be called
    // again, as the destructor does.
    bool hungUp = false;
    std::thread thread;
};

SilentBus::SilentBus(const QString& path) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.path = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the field, which leaves room for the closing zero from the
    // cleared struct. On this and the later failures `listening` stays or becomes -1 and no thread
    // starts.
    if (size_t(s.path.size()) >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, s.path.constData(), size_t(s.path.size()));
    s.listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listening < 0) return;
    if (bind(s.listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(s.listening, 1) != 0) {
        close(s.listening);
        s.listening = -1;
        return;
    }
    s.thread = std::thread([&s, hangingUp = s.hangingUp.get_future()] {
        const int connection = accept(s.listening, nullptr, nullptr);
        s.taken.set_value();
        hangingUp.wait();
        if (connection >= 0) close(connection);
    });
}

SilentBus::~SilentBus() {
    State& s = *m_state;
    if (s.listening < 0) return;
    // The order matters: the hang-up releases a thread waiting on the promise, the shutdown one
    // waiting in accept, and the descriptor is closed after the join because the thread may still
    // be using it.
    hangUp();
    shutdown(s.listening, SHUT_RDWR);  // an accept still waiting returns
    s.thread.join();
    close(s.listening);
}

bool SilentBus::isListening() const { return m_state->listening >= 0; }

QByteArray SilentBus::address() const { return "unix:path=" + m_state->path; }

bool SilentBus::waitUntilTaken(std::chrono::milliseconds timeout) {
    return isListening() && m_state->takenSeen.wait_for(timeout) == std::future_status::ready;
}

void SilentBus::hangUp() {
    if (std::exchange(m_state->hungUp, true)) return;
    m_state->hangingUp.set_value();
}

}  // namespace qiwu::test
