/*
 * Drives a fuzz target without an outside fuzzing engine: it loads a corpus folder, runs each
 * entry as it is, then runs seeded random mutations of the entries. runOne publishes the input and
 * its start time in globals, because the failure paths have no other way to reach them. An escaped
 * exception, a failed check, a sanitizer's death callback and the time-limit thread all go through
 * keepCurrentInput, which writes that input to the findings folder. The first finding ends the
 * process, and the exit code tells which kind it was: 3 for an exception, 4 for a check, 5 for the
 * time limit.
 */
#include "fuzz_driver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#include <sanitizer/common_interface_defs.h>
#define QIWU_FUZZ_SANITIZED 1
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input being run, kept where the failure paths can write it out.
Bytes g_current;
// The findings folder as encoded bytes, so that keepCurrentInput can use it without a text
// conversion. main sets it before it installs the failure handlers.
QByteArray g_findings;
std::atomic<std::int64_t> g_startedMs{0};  // 0 while no input runs

// Texts that readers of JSON, dates and records react to, spliced into
// inputs beside plain byte changes.
const char* const kTokens[] = {
    "[", "]", "{", "}", "\"", "\\", ",", ":", "null", "true", "false", "0", "-1", "1e308", "-0.0", "NaN",
    "9223372036854775807", "-9223372036854775808", "18446744073709551615", "2147483648",
    "\"kind\":\"bazi\"", "\"kind\":\"liuyao\"", "\"recordId\":", "\"time\":", "\"caseId\":", "\"yaoList\":",
    "\"linesBottomToTop\":", "\"type\":\"laoyin\"", "\"pillars\":", "\"dateOnlyGanZhi\":true", "\"ganZhiDate\":",
    "\"year\":", "\"month\":", "\"day\":", "\"hour\":", "\"calendar\":\"lunar\"", "\"leapMonth\":true",
    "\"longitude\":", "\"isSolar\":true", "shaoyin", "laoyang", "甲子", "寅-", "卦",
    "999999-01-01T00:00:00.000Z", "-999999-", "+012345-", "T23:59:59.999", "Z", "+08:00", "-05", " ",
    "1582-10-10", "1986-05-04T03:05:00", "2071-10-31T11:22:00Z", "36216-02-04", "9999-12-31", "0001-01-01",
    "02-29", "T24:00"};

std::int64_t nowMs() {
    using namespace std::chrono;
    // The steady clock, since a change of the system time during a run would otherwise look like a
    // hang or hide one.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Writes the input that caused a finding; the name is its digest (FNV-1a),
// so a finding seen twice is one file. Plain C and std only: this runs in a
// process a sanitizer is ending.
void keepCurrentInput() {
    std::uint64_t digest = 1469598103934665603ull;
    for (const std::uint8_t b : g_current) digest = (digest ^ b) * 1099511628211ull;
    // The error_code overload keeps a failure here from throwing inside a process that is already
    // ending.
    std::error_code ignored;
    std::filesystem::create_directories(g_findings.constData(), ignored);
    // The name takes 24 bytes: 7 for "/crash-", 16 hex digits and the closing null.
    char name[40];
    std::snprintf(name, sizeof name, "/crash-%016llx", static_cast<unsigned long long>(digest));
    const std::string path = g_findings.toStdString() + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(g_current.data(), 1, g_current.size(), f);
        std::fclose(f);
    }
    std::fprintf(stderr, "fuzz: the input is kept in %s\n", path.c_str());
}

void onTerminate() {
    std::string what = "an exception no reader promises";
    // Null when std::terminate was called with no exception in flight; then the general sentence
    // stands alone.
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            // Rethrowing is how the exception's type and text are reached from a bare
            // exception_ptr. One not derived from std::exception adds nothing to the message.
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what += std::string(": ") + typeid(ex).name() + ": " + ex.what();
        } catch (...) {
        }
    }
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    keepCurrentInput();
    // _Exit runs no destructors or exit handlers, which could fail again and cover up the finding.
    std::_Exit(3);
}

// One of a few kinds of change, as plain mutation fuzzers make them.
void mutate(Bytes& input, const std::vector<Bytes>& corpus, std::mt19937_64& rng, std::size_t maxLength) {
    // A place in 0..n-1. The test for 0 avoids a division by zero.
    const auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::size_t(rng() % n); };
    switch (rng() % 8) {
    case 0:  // flip a bit
        if (!input.empty()) input[pick(input.size())] ^= std::uint8_t(1u << (rng() % 8));
        break;
    case 1:  // set a byte
        if (!input.empty()) input[pick(input.size())] = std::uint8_t(rng());
        break;
    case 2: {  // delete a run
        if (input.empty()) break;
        const std::size_t at = pick(input.size());
        // At most 16 bytes, cut at the input's end: from place 10 of a 12-byte input, no more than
        // 2 go.
        const std::size_t n = std::min<std::size_t>(1 + pick(16), input.size() - at);
        input.erase(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + n));
        break;
    }
    case 3: {  // insert a token
        const std::string_view token = kTokens[pick(std::size(kTokens))];
        // size() + 1 places, so a token can also land after the last byte, and an empty input can
        // grow.
        input.insert(input.begin() + std::ptrdiff_t(pick(input.size() + 1)), token.begin(), token.end());
        break;
    }
    case 4: {  // repeat a run
        if (input.empty()) break;
        const std::size_t at = pick(input.size());
        const std::size_t n = std::min<std::size_t>(1 + pick(32), input.size() - at);
        // A copy, because insert must not be given a range of the vector it is changing.
        const Bytes run(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + n));
        // One to eight further copies of up to 32 bytes, so a single change adds at most 256
        // bytes.
        for (std::size_t times = 1 + pick(8); times > 0; --times)
            input.insert(input.begin() + std::ptrdiff_t(at), run.begin(), run.end());
        break;
    }
    case 5: {  // splice with another entry
        // Requires a corpus that is not empty, which main checks. `input` is main's own copy, so
        // `other` never aliases it.
        const Bytes& other = corpus[pick(corpus.size())];
        if (other.empty()) break;
        const std::size_t from = pick(other.size());
        // Keeps a random head of the input, possibly none of it; the other entry's tail follows.
        input.resize(pick(input.size() + 1));
        input.insert(input.end(), other.begin() + std::ptrdiff_t(from), other.end());
        break;
    }
    case 6: {  // change a digit, where numbers and dates live
        std::vector<std::size_t> digits;
        for (std::size_t i = 0; i < input.size(); ++i)
            if (input[i] >= '0' && input[i] <= '9') digits.push_back(i);
        if (!digits.empty()) input[digits[pick(digits.size())]] = std::uint8_t('0' + rng() % 10);
        break;
    }
    default:  // cut the end
        input.resize(pick(input.size() + 1));
        break;
    }
    // Applied after each change, so growth does not add up over several. Corpus entries in the
    // first pass are run at full length.
    if (input.size() > maxLength) input.resize(maxLength);
}

Bytes readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    return Bytes(bytes.begin(), bytes.end());
}

void runOne(const Bytes& input) {
    // The copy comes before the start time: once the time-limit thread can see a run, the bytes it
    // may have to write are in place.
    g_current = input;
    g_startedMs = nowMs();
    qiwuFuzzOne(g_current.data(), g_current.size());
    g_startedMs = 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: fuzz_<target> <corpus folder> [--runs N] [--seed S] [--findings FOLDER] "
                 "[--max-length BYTES] [--time-limit SECONDS]\n");
    return 2;
}

}  // namespace

void qiwuFuzzFail(std::string_view why) {
    // The view need not end in a null, so its length is passed along.
    std::fprintf(stderr, "fuzz: %.*s\n", int(why.size()), why.data());
    keepCurrentInput();
    std::_Exit(4);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) return usage();
    long long runs = 1000;
    unsigned long long seed = 1;
    std::size_t maxLength = 200000;
    int timeLimitSeconds = 30;
    g_findings = "fuzz-findings";
    for (qsizetype i = 2; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == u"--runs") runs = value.toLongLong();
        else if (key == u"--seed") seed = value.toULongLong();
        else if (key == u"--findings") g_findings = QFile::encodeName(value);
        else if (key == u"--max-length") maxLength = value.toULongLong();
        else if (key == u"--time-limit") timeLimitSeconds = value.toInt();
        else return usage();
    }

    std::vector<Bytes> corpus;
    const QDir folder(args[1]);
    // Sorted by name because mutation picks entries by index: another order would make the same
    // seed give other inputs. A file that cannot be opened becomes an empty entry.
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files, QDir::Name)) corpus.push_back(readFile(file.filePath()));
    if (corpus.empty()) {
        std::fprintf(stderr, "fuzz: no corpus in %s\n", qPrintable(args[1]));
        return 2;
    }

    std::set_terminate(onTerminate);
#ifdef QIWU_FUZZ_SANITIZED
    __sanitizer_set_death_callback(keepCurrentInput);
#endif
    // An input that runs this long is a finding too: readers of outside data
    // must answer at once, whatever they are given.
    std::thread([timeLimitSeconds] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Read once, so that the test for 0 and the subtraction see the same value even if the
            // run ends in between.
            const std::int64_t started = g_startedMs;
            if (started != 0 && nowMs() - started > std::int64_t(timeLimitSeconds) * 1000) {
                std::fprintf(stderr, "fuzz: one input ran longer than %d s\n", timeLimitSeconds);
                keepCurrentInput();
                std::_Exit(5);
            }
        }
    }).detach();

    const std::int64_t start = nowMs();
    // Unchanged entries go first, so one that fails by itself is not reported as a mutation.
    for (const Bytes& entry : corpus) runOne(entry);
    // With the same corpus, seed and length limit the inputs repeat exactly, and a run of 1000 is
    // the start of a run of 5000.
    std::mt19937_64 rng(seed);
    for (long long i = 0; i < runs; ++i) {
        Bytes input = corpus[std::size_t(rng() % corpus.size())];
        // One to four changes are stacked on a fresh copy of an entry; mutated inputs never join
        // the corpus.
        for (int changes = 1 + int(rng() % 4); changes > 0; --changes) mutate(input, corpus, rng, maxLength);
        runOne(input);
    }
    std::fprintf(stderr, "fuzz: %s: %zu corpus inputs and %lld mutations (seed %llu) in %lld ms, no finding\n",
                 qPrintable(QFileInfo(args[0]).fileName()), corpus.size(), runs, seed,
                 static_cast<long long>(nowMs() - start));
    return 0;
}
