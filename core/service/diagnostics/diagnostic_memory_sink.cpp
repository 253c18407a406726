/*
 * Takes the writer's place at the other end of a log's message signal and answers in the same
 * call, so a record is stored and acknowledged before the log's emit returns. Parsed records and
 * foreground flags pile up in arrival order until they are cleared.
 */
#include "service/diagnostics/diagnostic_memory_sink.h"

#include "utils/json_util.h"

namespace qiwu {

DiagnosticMemorySink::DiagnosticMemorySink(std::shared_ptr<const DiagnosticClock> clock)
    : m_log(DiagnosticLog::makeShared(std::move(clock))) {
    connect(m_log.get(), &DiagnosticLog::messageToWriter, this, &DiagnosticMemorySink::receive,
            Qt::DirectConnection);
    m_log->m_enabled = true;
}

// Callers may hold their own shared pointer from log(), so releasing m_log alone need not end the
// log; it is disposed explicitly while the sink still exists.
DiagnosticMemorySink::~DiagnosticMemorySink() { m_log->dispose(); }

QList<OrderedJson> DiagnosticMemorySink::records(const std::string& event) const {
    QList<OrderedJson> out;
    for (const OrderedJson& record : m_records) {
        if (record.value("event", std::string()) == event) out.append(record);
    }
    return out;
}

void DiagnosticMemorySink::clear() {
    m_records.clear();
    m_foreground.clear();
}

void DiagnosticMemorySink::receive(const DiagnosticMessage& message) {
    DiagnosticMessage answer;
    switch (message.kind) {
    case DiagnosticMessage::Kind::record:
        m_records.append(json_util::parseOrDiscard(message.record));
        if (m_acknowledging) {
            answer.kind = DiagnosticMessage::Kind::ack;
            // Runs inside the log's own signal emission, so the log is re-entered here.
            m_log->receiveFromWriter(answer);
        }
        break;
    case DiagnosticMessage::Kind::foreground:
        m_foreground.append(message.flag);
        break;
    case DiagnosticMessage::Kind::exportRequest:
        answer.kind = DiagnosticMessage::Kind::reply;
        // The number is echoed to pair the reply with its request; the path stays empty, which
        // means failure.
        answer.number = message.number;
        m_log->receiveFromWriter(answer);
        break;
    default:
        break;
    }
}

}  // namespace qiwu
