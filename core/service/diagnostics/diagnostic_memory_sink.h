// A stand-in for the writer worker that keeps a log's records in memory, for
// tests of code that reports to the log (and of the log itself). It
// acknowledges every record at once unless told to act as a stalled writer;
// export requests are answered as failed.
//
// Thread: lives on the thread that made it, which must be the log's thread;
// records made on other threads reach it once that thread handles events.
#pragma once

#include <QList>
#include <QObject>
#include <memory>
#include <string>

#include "service/diagnostics/diagnostic_log.h"
#include "utils/json_util.h"

namespace qiwu {

class DiagnosticMemorySink : public QObject {
    Q_OBJECT
public:
    explicit DiagnosticMemorySink(std::shared_ptr<const DiagnosticClock> clock = {});
    ~DiagnosticMemorySink() override;

    // An enabled log whose records land here.
    const std::shared_ptr<DiagnosticLog>& log() const { return m_log; }

    // Every record received, in order; or only those whose "event" is `event`.
    QList<OrderedJson> records() const { return m_records; }
    QList<OrderedJson> records(const std::string& event) const;
    // The foreground flags the log reported, in order.
    QList<bool> foregroundReports() const { return m_foreground; }

    // false: records are kept but never acknowledged, like a stalled writer.
    void setAcknowledging(bool acknowledging) { m_acknowledging = acknowledging; }
    void clear();

private:
    void receive(const DiagnosticMessage& message);

    std::shared_ptr<DiagnosticLog> m_log;
    QList<OrderedJson> m_records;
    QList<bool> m_foreground;
    bool m_acknowledging = true;
};

}  // namespace qiwu
