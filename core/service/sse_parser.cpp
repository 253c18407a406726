#include "service/sse_parser.h"

#include <cstring>

namespace qiwu {

void SseParser::feed(QByteArrayView bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (m_skipLf && p < end) {
        if (*p == '\n') ++p;
        m_skipLf = false;
    }
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* limit = lf ? lf : end;
        const auto* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(limit - p)));
        const char* eol = cr ? cr : lf;
        if (!eol) {
            m_partial.append(p, end - p);
            return;
        }
        if (m_partial.isEmpty()) {
            line(QByteArrayView(p, eol - p));
        } else {
            m_partial.append(p, eol - p);
            line(m_partial);
            m_partial.resize(0);
        }
        if (*eol == '\r') {
            if (eol + 1 < end) {
                if (eol[1] == '\n') ++eol;
            } else {
                m_skipLf = true;
            }
        }
        p = eol + 1;
    }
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
