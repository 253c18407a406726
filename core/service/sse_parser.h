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
#include <functional>

namespace qiwu {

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
