#include "service/sse_parser.h"

namespace qiwu {

void SseParser::feed(QByteArrayView bytes) {
    // One piece holds at most one run of each line; a line begun and ended
    // in this piece is read where it lies, without a copy.
    QByteArrayView run;
    splitEventStreamLines(
        bytes, m_skipLf,
        [&](QByteArrayView text) {
            if (m_partial.isEmpty())
                run = text;
            else
                m_partial.append(text);
        },
        [&] {
            if (m_partial.isEmpty()) {
                line(run);
            } else {
                line(m_partial);
                m_partial.resize(0);
            }
            run = {};
        });
    m_partial.append(run);
}

void SseParser::line(QByteArrayView text) {
    if (text.isEmpty()) {
        if (m_hasData) {
            m_hasData = false;
            m_onEvent(m_data);
        }
        m_data.resize(0);
        return;
    }
    if (!text.startsWith("data:")) return;
    QByteArrayView value = text.sliced(5);
    if (value.startsWith(' ')) value = value.sliced(1);
    if (m_hasData) m_data.append('\n');
    m_data.append(value);
    m_hasData = true;
}

}  // namespace qiwu
