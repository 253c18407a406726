#include "service/ai_repository.h"

#include <QRegularExpression>

#include "service/ai_image_store.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/async_task.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

Collection<AiConversation> conversations(const std::shared_ptr<ObjectDatabase>& db) {
    return db->collection(aiConversationSchema());
}

// The attached images of the messages, each once, in message order.
QList<AiImage> imagesOf(const QList<AiMessage>& messages) {
    QList<AiImage> images;
    for (const AiMessage& m : messages)
        if (m.attachedImage && !images.contains(*m.attachedImage)) images.append(*m.attachedImage);
    return images;
}

// The images whose ids the stored message texts name, each once, when the
// messages themselves no longer read back. An image id is 32 lowercase
// hexadecimal characters standing alone; a candidate that is no image is
// simply not found when it is removed.
QList<AiImage> imagesNamedInMessageTexts(const QStringList& messageTexts) {
    static const QRegularExpression kImageId(u"(?<![0-9a-f])[0-9a-f]{32}(?![0-9a-f])"_s);
    QList<AiImage> images;
    for (const QString& text : messageTexts) {
        for (QRegularExpressionMatchIterator it = kImageId.globalMatch(text); it.hasNext();) {
            AiImage image(it.next().captured());
            if (!images.contains(image)) images.append(std::move(image));
        }
    }
    return images;
}

// Whether any stored conversation mentions the image id: as an attachment,
// or in a task's run state as a media url. A mention anywhere keeps the file.
bool stillReferenced(const std::shared_ptr<ObjectDatabase>& db, const AiImage& image) {
    return conversations(db).where(Filter::elementContains(u"messagesJson"_s, image.id())).count() > 0;
}

async::Task<void> removeEach(std::shared_ptr<ObjectDatabase> db, const AiImageStore* store, QList<AiImage> images) {
    for (const AiImage& image : images) {
        try {
            if (stillReferenced(db, image)) continue;
        } catch (const DbError&) {
            continue;  // when in doubt the file stays
        }
        co_await async::wait(store->remove(image));
    }
}

}  // namespace

IsarAiRepository::IsarAiRepository(std::shared_ptr<ObjectDatabase> database, const AiImageStore& images)
    : m_database(std::move(database)), m_images(images) {}

QFuture<qint64> IsarAiRepository::save(AiConversation& conversation) {
    qint64 codeUnits = 0;
    for (const QString& text : conversation.messagesJson) codeUnits += text.size();
    const DiagnosticSpanFields fields{.database = DiagnosticDatabase::assistant,
                                      .count = qint64(conversation.messagesJson.size()),
                                      .codeUnits = codeUnits};
    std::optional<AiConversation> before;
    QFuture<qint64> saved = DiagnosticLog::instance()->trace(
        DiagnosticOperation::chatSave,
        [&]() -> QFuture<qint64> {
            try {
                const qint64 id = DiagnosticTransactions::diagnosticWriteTxn(m_database, [&] {
                    const Collection<AiConversation> c = conversations(m_database);
                    if (conversation.id != kAutoIncrement) before = c.get(conversation.id);
                    return c.put(conversation);
                });
                return QtFuture::makeReadyFuture(id);
            } catch (...) {
                return QtFuture::makeExceptionalFuture<qint64>(std::current_exception());
            }
        },
        fields);
    if (!before || saved.isCanceled() || saved.resultCount() == 0) return saved;
    // The images the rewrite left without a message. When either version's
    // messages do not read back, every image stays.
    try {
        QList<AiImage> dropped = imagesOf(before->messages());
        const QList<AiImage> kept = imagesOf(conversation.messages());
        dropped.removeIf([&](const AiImage& image) { return kept.contains(image); });
        if (!dropped.isEmpty()) removeUnreferenced(std::move(dropped));
    } catch (const AiMessageFormatError&) {
    }
    return saved;
}

Watch IsarAiRepository::watchConversations(std::function<void(const QList<AiConversation>&)> onList,
                                           std::function<void(const DbError&)> onError) {
    // A row that does not read back is left out, so one damaged record does
    // not hide every other conversation.
    return conversations(m_database)
        .query()
        .sortBy(u"updatedAt"_s, Qt::DescendingOrder)
        .watchRows(
            [onList = std::move(onList)](const QList<StoredRow<AiConversation>>& rows) {
                QList<AiConversation> list;
                list.reserve(rows.size());
                for (const StoredRow<AiConversation>& row : rows)
                    if (row.record) list.append(*row.record);
                onList(list);
            },
            std::move(onError));
}

QFuture<void> IsarAiRepository::remove(qint64 id) {
    QList<AiImage> images;
    try {
        const std::optional<AiConversation> stored = conversations(m_database).get(id);
        bool damaged = false;
        if (stored) {
            try {
                images = imagesOf(stored->messages());
            } catch (const AiMessageFormatError&) {
                // It can no longer be opened, so the user could never get rid
                // of it otherwise. Its texts still name its images; each goes
                // only when no remaining conversation mentions it.
                images = imagesNamedInMessageTexts(stored->messagesJson);
                damaged = true;
            }
        }
        DiagnosticTransactions::diagnosticWriteTxn(m_database, [&] { conversations(m_database).remove(id); });
        if (damaged) DiagnosticLog::instance()->event(DiagnosticEvent::damagedConversationDeleted);
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
    return removeUnreferenced(std::move(images));
}

QFuture<void> IsarAiRepository::removeUnreferenced(QList<AiImage> images) const {
    if (images.isEmpty()) return QtFuture::makeReadyFuture();
    return async::startTask(removeEach(m_database, &m_images, std::move(images)));
}

}  // namespace qiwu
