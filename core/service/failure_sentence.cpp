/*
 * Rethrows the stored exception so that the catch clauses can choose by type: four types hand over
 * their own message, a database error is worded from its kind, and whatever else arrives gives the
 * caller's fallback.
 */
#include "service/failure_sentence.h"

#include "model/ai_config.h"
#include "model/object_db_error.h"
#include "service/ai_request_exception.h"
#include "service/case_store_exception.h"
#include "utils/chart_input_error.h"

namespace qiwu {

QString failureSentence(const std::exception_ptr& error, const QString& fallback) {
    // std::rethrow_exception must not receive a null pointer, so this case leaves first.
    if (!error) return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const CaseStoreException& e) {
        return e.message();
    } catch (const AiRequestException& e) {
        return e.message();
    } catch (const AiConfigFormatError& e) {
        return e.message();
    } catch (const ChartInputError& e) {
        return e.message();
    } catch (const DbError& e) {
        return dbErrorSentence(e.kind());
    } catch (...) {
        return fallback;
    }
}

}  // namespace qiwu
