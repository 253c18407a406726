// The desktop's session bus, connected ahead of need. On Linux the window's
// accessibility bridge opens it on the UI thread when the first widget is
// named, and without a bus address in the environment that means starting
// `dbus-launch` and waiting for it, 20 ms or more before the first frame.
// Begun on a thread of its own as the program starts, it is ready (or has
// failed) by the time the window asks. Elsewhere this does nothing.
//
// Thread: the main thread, before the application object is made (and at
// quit, for finishSessionBusAhead). connectSessionBusAhead makes its caller
// Qt's main thread before the connecting thread starts.
#pragma once

namespace qiwu::platform {

// Starts the connection unless the program draws on no screen (the offscreen
// and minimal platforms, as tests and benches use), where no bridge asks for
// it. Returns at once; the connection is Qt's shared session bus, kept for
// the life of the process as it would have been.
void connectSessionBusAhead(int argc, char** argv);

// Waits for the thread that connectSessionBusAhead started to end (at once
// when the connection is made or has failed, as it almost always is by
// then), so that it does not run on into the process's exit. Called as the
// program quits, while the application object still exists.
void finishSessionBusAhead();

}  // namespace qiwu::platform
