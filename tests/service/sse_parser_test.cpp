// Server-sent events cut into pieces anywhere: every split of a stream gives
// the same events as the whole.
#include "service/sse_parser.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;

namespace {

// Feeds the pieces in turn to one parser, so a line or event cut between two of them must be
// carried over inside it. Nothing marks the end of the stream, so an event still open after the
// last piece is not returned.
QList<QByteArray> parsedEvents(const QList<QByteArrayView>& pieces) {
    QList<QByteArray> events;
    SseParser parser([&](const QByteArray& data) { events.append(data); });
    for (QByteArrayView piece : pieces) parser.feed(piece);
    return events;
}

}  // namespace

class SseParserTest : public QObject {
    Q_OBJECT
private slots:
    void eventsWhateverTheSplit_data();
    void eventsWhateverTheSplit();
};

void SseParserTest::eventsWhateverTheSplit_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::newRow("line feeds") << QByteArray("data: {\"a\":1}\n\ndata:{\"b\":2}\n\n")
                                << QList<QByteArray>{"{\"a\":1}", "{\"b\":2}"};
    QTest::newRow("CR LF and lone CR") << QByteArray("data: a\r\n\r\ndata: b\r\rdata: c\r\n\n")
                                       << QList<QByteArray>{"a", "b", "c"};
    QTest::newRow("fields and comments skipped")
        << QByteArray(": keep-alive\n\nevent: message_start\nid: 7\ndata: x\nretry: 10\n\n")
        << QList<QByteArray>{"x"};
    // Just one space after the colon is dropped, so the second line keeps its other one; the empty
    // third line still adds a line feed.
    QTest::newRow("data lines joined") << QByteArray("data: one\ndata:  two\ndata:\n\n")
                                       << QList<QByteArray>{"one\n two\n"};
    QTest::newRow("event without data is no event") << QByteArray("event: ping\n\n\n\ndata: [DONE]\n\n")
                                                    << QList<QByteArray>{"[DONE]"};
    // "b" has its line end but no blank line after it, which is what completes an event.
    QTest::newRow("unended event dropped") << QByteArray("data: a\n\ndata: b\n") << QList<QByteArray>{"a"};
    QTest::newRow("not a data field") << QByteArray("datum: a\ndata a\n\n") << QList<QByteArray>{};
    // Some cuts fall inside a character's UTF-8 bytes.
    QTest::newRow("multi-byte text") << QByteArray("data: {\"t\":\"卦象\"}\n\n") << QList<QByteArray>{"{\"t\":\"卦象\"}"};
}

void SseParserTest::eventsWhateverTheSplit() {
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, events);
    QCOMPARE(parsedEvents({stream}), events);
    for (qsizetype i = 0; i <= stream.size(); ++i) {
        // Starting at i covers each ordered pair of cuts, empty pieces included: the 17 bytes of
        // "unended event dropped" give 18 * 19 / 2 = 171 splits.
        for (qsizetype j = i; j <= stream.size(); ++j) {
            const QByteArrayView s(stream);
            QCOMPARE(parsedEvents({s.first(i), s.sliced(i, j - i), s.sliced(j)}), events);
        }
    }
}

QIWU_TEST_GUILESS_MAIN(SseParserTest)
#include "sse_parser_test.moc"
