// What the diagnostics writer worker is started with: the journal folder, the
// watchdog's tick and lag threshold, the journal's file limits, and the clock.
// Tests replace the clock and drive the watchdog through a `DiagnosticTicker`.
//
// Thread: the config is a value, copied into the worker when it starts. A
// ticker lives on the thread that fires it and must outlive the worker.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "service/diagnostics/diagnostic_clock.h"

namespace qiwu {

// Fires the writer's watchdog tick on demand instead of its timer. `fire`
// returns only after the writer has handled the tick, so a test can move a
// manual clock between ticks without racing the worker; the firing thread
// handles no events meanwhile, exactly like a blocked UI thread.
class DiagnosticTicker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void fire() { Q_EMIT tickRequested(); }

Q_SIGNALS:
    void tickRequested();
};

struct DiagnosticWriterConfig {
    QString folder;                 // journal folder; created when missing
    qint64 tickMs = 2000;           // watchdog tick
    qint64 lagThresholdMs = 6000;   // UI silence that counts as unresponsive
    qint64 heartbeatMs = 30000;     // heartbeat period while in the foreground
    qint64 sizeLimit = 262144;      // bytes per journal file
    int fileLimit = 8;              // journal files kept
    std::shared_ptr<const DiagnosticClock> clock;  // null: the system clock
    DiagnosticTicker* ticker = nullptr;            // null: a timer in the worker
};

}  // namespace qiwu
