// Reading the backend's answers that carry records: a page of a record
// listing ("/api/collections/<c>/records") and one record. An answer is one
// JSON text, but the records in it were written by whoever holds the
// account's token; a record that cannot be read must not cost the others on
// its page, nor the parts of it that can be read, so an answer that does not
// read whole is read record by record, and such a record field by field.
// Also the filter that asks a listing for the records after one it read.
//
// Thread: any; pure functions.
#pragma once

#include "utils/json_util.h"

#include <QByteArrayView>
#include <QList>
#include <QStringList>
#include <optional>

namespace qiwu {

// One record of an answer, as far as it could be read.
struct PbListedRecord {
    OrderedJson record;  // null when the record is not an object and cannot be read
    // Fields left out of `record`: each nests deeper than a record may
    // (json_util::kMaxJsonDepth, the record counting one), or holds what no
    // value here holds: a number past a double's range (JSON sets no bound:
    // 1e999, -1e999, 400 digits), a text that is no UTF-8.
    QStringList droppedFields;
    // Fields with a text that held half a character, an unpaired UTF-16
    // surrogate escape ("\ud800"): U+FFFD stands in its place, as it does
    // where the backend itself was sent one.
    QStringList repairedFields;

    bool damaged() const { return !droppedFields.isEmpty() || !repairedFields.isEmpty(); }
};

struct PbListingPage {
    QList<PbListedRecord> records;
    qint64 perPage = 0;  // the page size the backend reports; 0 when it reports none
    // Filled in by the client that read the page: the answer's Date header
    // (milliseconds since the epoch, cut to the second), none without one,
    // and the steady clock's reading (platform::steadyClockMs) as it came.
    std::optional<qint64> dateMs;
    qint64 receivedSteadyMs = 0;
};

// The page an answer holds; none when it holds no listing page: not JSON
// but for the faults of single records above, no "items" array, or nested
// deeper than json_util::kMaxJsonDepth, or holding a value that does not
// read, anywhere outside the records. Walks the text without recursion, so
// no text can exhaust the stack, and in time in step with its length.
std::optional<PbListingPage> readListingPage(QByteArrayView body);

// The record an answer holds (the answer to a record's own "GET"), read as
// a record of a page is; none when the answer is not JSON but for halves of
// characters. Walks the text without recursion.
std::optional<PbListedRecord> readRecordAnswer(QByteArrayView body);

// The listing's filter for the records whose id sorts after `id` (the
// backend compares ids byte by byte): `id>"<id>"`. None when `id` is not 15
// bytes of UTF-8 (half a character among them), or holds `"`, `\` or NUL:
// such a text, coming from an answer, could end the quoted value and change
// what the filter asks. PocketBase itself refuses the first two in an id; it
// takes NUL, but its filter cannot hold it. Any other character PocketBase
// takes (white space, control characters, U+FFFD) stands in the quotes as it is.
std::optional<QString> idsAfterFilter(const QString& id);

}  // namespace qiwu
