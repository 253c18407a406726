// Splits a server-sent event stream into the data of its events as the bytes
// arrive, whatever the piece boundaries: lines end with LF, CR LF or CR; the
// lines of an event that start with "data:" give its data (less one leading
// blank), joined with LF; an empty line ends the event. Other fields
// ("event:", "id:") and comments are skipped, and so is an event without any
// data line (a keep-alive). Data not ended by an empty line is dropped.
//
// Thread: any; one parser belongs to one stream.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstring>
#include <functional>

namespace qiwu {

// Cuts an event stream into its lines as the bytes arrive, whatever the piece
// boundaries: a line ends with LF, CR LF or a lone CR. Each run of one line's
// bytes in a piece goes to `text` (a line cut by a piece boundary comes in
// several runs), and `lineEnd` follows once the line is over. `skipLf`
// carries, from one piece to the next, a CR that ended the last piece.
template <class Text, class LineEnd>
void splitEventStreamLines(QByteArrayView bytes, bool& skipLf, Text text, LineEnd lineEnd) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (skipLf && p < end) {
        if (*p == '\n') ++p;
        skipLf = false;
    }
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* limit = lf ? lf : end;
        const auto* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(limit - p)));
        const char* eol = cr ? cr : lf;
        const char* stop = eol ? eol : end;
        if (stop > p) text(QByteArrayView(p, stop - p));
        if (!eol) return;
        lineEnd();
        if (*eol == '\r') {
            if (eol + 1 < end) {
                if (eol[1] == '\n') ++eol;
            } else {
                skipLf = true;
            }
        }
        p = eol + 1;
    }
}

class SseParser {
public:
    // `onEvent` receives each event's data; it may not feed this parser.
    explicit SseParser(std::function<void(const QByteArray& data)> onEvent) : m_onEvent(std::move(onEvent)) {}

    void feed(QByteArrayView bytes);

private:
    void line(QByteArrayView text);

    std::function<void(const QByteArray&)> m_onEvent;
    QByteArray m_partial;  // an unfinished line
    QByteArray m_data;     // the data lines of the current event so far
    bool m_hasData = false;
    bool m_skipLf = false;  // the last piece ended in CR: a leading LF is part of that line end
};

}  // namespace qiwu
