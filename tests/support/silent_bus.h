// Test fixture: a session bus that takes one connection and then answers
// nothing until it is told to hang up, so that a program connecting to it
// stays in the middle of the connection for as long as a test needs. Its
// thread never touches Qt. Linux (any Unix) only.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace qiwu::test {

class SilentBus {
public:
    // Listens at the socket file `path`.
    explicit SilentBus(const QString& path);
    // Hangs up, stops listening and waits for its thread.
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    bool isListening() const;
    // The address to put in DBUS_SESSION_BUS_ADDRESS.
    QByteArray address() const;
    // Whether a connection was taken within `timeout`.
    bool waitUntilTaken(std::chrono::milliseconds timeout);
    // Closes the connection taken (at once, if one comes later): the
    // connecting side sees its connection fail.
    void hangUp();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace qiwu::test
