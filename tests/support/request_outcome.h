// What a model request ended with, for table-driven tests: the class of the
// failure and its sentence.
//
// Thread: the test's main thread.
#pragma once

#include <QFuture>
#include <QString>
#include <exception>

#include "model/ai_config.h"
#include "service/ai_http_client.h"
#include "service/ai_request_exception.h"

namespace qiwu::test {

struct RequestOutcome {
    // "ok", "request", "transient", "context" (the request errors),
    // "aborted", "network", "unreadable" (AiHttpError), "format", "other".
    QString kind;
    QString message;  // the request error's sentence
};

inline RequestOutcome outcomeOf(const std::exception_ptr& error) {
    if (!error) return {QStringLiteral("ok"), QString()};
    try {
        std::rethrow_exception(error);
    } catch (const AiTransientRequestException& e) {
        return {QStringLiteral("transient"), e.message()};
    } catch (const AiContextLimitException& e) {
        return {QStringLiteral("context"), e.message()};
    } catch (const AiRequestException& e) {
        return {QStringLiteral("request"), e.message()};
    } catch (const AiConfigFormatError& e) {
        return {QStringLiteral("format"), e.message()};
    } catch (const AiHttpError& e) {
        switch (e.kind()) {
        case AiHttpError::Kind::aborted: return {QStringLiteral("aborted"), QString()};
        case AiHttpError::Kind::network: return {QStringLiteral("network"), QString()};
        case AiHttpError::Kind::unreadableBody: return {QStringLiteral("unreadable"), QString()};
        }
    } catch (...) {
    }
    return {QStringLiteral("other"), QString()};
}

// Requires: the future is finished.
template <typename T>
RequestOutcome outcomeOf(QFuture<T> future) {
    try {
        future.waitForFinished();
        (void)future.result();
        return {QStringLiteral("ok"), QString()};
    } catch (...) {
        return outcomeOf(std::current_exception());
    }
}

}  // namespace qiwu::test
