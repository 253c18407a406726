// How questions and corpus pages are cut into words for knowledge retrieval:
// the fixed vocabulary of the two traditions, query cleaning (fillers and
// particles out, spelling variants unified), terms (the long vocabulary
// words and every two-character piece of Chinese text) and long phrases.
// Pages are indexed with the same functions that read questions, so a word
// is found exactly when a question and a page spell it alike.
//
// Lengths count UTF-16 code units; white space is the script pattern's \s.
// Thread: any; all functions are pure.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <functional>
#include <span>

namespace qiwu::knowledge_query {

// The vocabulary of liuyao (34 words) and bazi (24 words), in their fixed
// order; term extraction and domain detection read them.
extern const std::array<QStringView, 34> kLiuyaoTerms;
extern const std::array<QStringView, 24> kBaziTerms;

// The 51 fixed fillers followed by the four question phrases.
extern const std::array<QStringView, 55> kFillers;

// Whether `text` contains a word of the list.
bool containsAnyOf(QStringView text, std::span<const QStringView> words);

// The text lower-cased, white space runs as one space, 腾蛇/原神/世化 as
// 螣蛇/元神/世动化, the particles 吗呢呀啊 and every filler (longest first)
// replaced by a space.
QString cleanQuery(const QString& text);

// The terms of a text, in first-insertion order without repeats: the
// vocabulary words of three or more characters found in the cleaned text,
// then every run of lower-case letters and digits whole and every
// overlapping two-character piece of every run of CJK ideographs.
QStringList terms(const QString& text);

// The same terms as `terms`, for text that is already cleaned.
QStringList termsOfCleaned(const QString& cleaned);

// Visits the terms of cleaned text in order, repeats included (what
// termsOfCleaned collects); for indexing, which drops repeats its own way.
void visitTermsOfCleaned(const QString& cleaned, const std::function<void(QStringView)>& visit);

// Runs of 4 to 16 ideographs of the cleaned text with 与, 和 and 及 as
// breaks, left to right, without repeats.
QStringList phrases(const QString& text);

// Non-overlapping occurrences of `needle` in `haystack`, left to right.
// Requires: needle is not empty.
qsizetype countOccurrences(QStringView haystack, QStringView needle);

}  // namespace qiwu::knowledge_query
