// The diagnostics writer: the worker behind the log. It owns the journal,
// answers every record with an acknowledgement, builds exports on request, and
// watches the UI thread: while the application is in the foreground it pings
// the UI thread every tick, records "ui_unresponsive" when no answer came for
// the lag threshold and "ui_recovered" at the next answer, and writes a
// heartbeat with the resident memory every 30 s.
//
// Thread: lives on its own QThread, created by `DiagnosticLog::open`. It shares
// no state with the UI thread: everything arrives through `receive` (queued)
// and leaves through `messageToLog`; the start-up result goes through the
// handshake promise exactly once.
#pragma once

#include <QObject>
#include <future>
#include <memory>

#include "service/diagnostics/diagnostic_message.h"
#include "service/diagnostics/diagnostic_writer_config.h"
#include "utils/json_types.h"

class QTimer;

namespace qiwu {

class DiagnosticJournal;

class DiagnosticWriter : public QObject {
    Q_OBJECT
public:
    DiagnosticWriter(DiagnosticWriterConfig config, std::shared_ptr<std::promise<bool>> handshake);
    ~DiagnosticWriter() override;

    // True on the writer's thread, so hooks can ignore what the writer itself
    // makes Qt report (a warning from a failing write would otherwise come back
    // as a record, and so on).
    static bool isWriterThread();

public Q_SLOTS:
    // Makes the journal and writes "session_start"; answers the handshake.
    void start();
    void receive(const qiwu::DiagnosticMessage& message);
    void tick();

Q_SIGNALS:
    void messageToLog(const qiwu::DiagnosticMessage& message);

private:
    qint64 nowMs() const;
    void write(const OrderedJson& record);
    void send(DiagnosticMessage::Kind kind, qint64 number = 0, const QString& path = {});
    void pong();
    void finish();

    const DiagnosticWriterConfig m_config;
    std::shared_ptr<std::promise<bool>> m_handshake;
    std::unique_ptr<DiagnosticJournal> m_journal;
    qint64 m_lostRecords = 0;  // records lost since the journal last wrote
    QString m_firstLoss;       // error type of the first of them
    QTimer* m_timer = nullptr;
    qint64 m_originMs = 0;

    bool m_foreground = true;
    qint64 m_lastAnswerMs = 0;
    qint64 m_lastTickMs = 0;
    qint64 m_lastHeartbeatMs = 0;
    bool m_unresponsive = false;
    bool m_pingOutstanding = false;
};

}  // namespace qiwu
