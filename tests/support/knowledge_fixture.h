// Test fixture: knowledge corpora made on the spot — single page objects in
// the corpus format, corpus texts around them, and one small corpus of two
// books (a liuyao book located by PDF page with a chapter of four long
// sections, a bazi book located by case segment) for the search cases.
#pragma once

#include "service/ai_knowledge.h"
#include "utils/json_types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

namespace qiwu::test::knowledge {

// A page object: "id" (bookId-pN), "bookId", "book", "domain", "chapter",
// "page", "text", "searchable" true. Change or add keys on the result.
OrderedJson page(const QString& bookId, qint64 number, const QString& chapter, const QString& text,
                 const QString& domain = QStringLiteral("liuyao"));

// The corpus text {"schemaVersion", "version", "pages"}.
QByteArray corpusText(const QList<OrderedJson>& pages, int schemaVersion = 1,
                      const QString& version = QStringLiteral("test-1"));

// The index over these pages, as the corpus load builds it.
std::shared_ptr<const KnowledgeIndex> indexOf(const QList<OrderedJson>& pages);

// `sentence` repeated until the text holds at least `length` characters.
QString repeated(const QString& sentence, qsizetype length);

// The search corpus:
//   b1 "澹园卜要" (liuyao, pdf_page): p1 "第一章 用神的确定与选择" (definitions),
//   p2 "第二章 旬空与月破", p3–p10 "第三章 用神的旺衰与强弱": four sections of
//   about 3,000 characters on two pages each, opened by explicit headings
//   on p3 (the chapter), p5 "用神休囚", p7 "用神得生", p9 "用神受克".
//   b2 "松涧命理" (bazi, case_unit): p1–p2 "十神总论"; p3 "附录", not
//   searchable.
QList<OrderedJson> searchCorpus();

}  // namespace qiwu::test::knowledge
