// The tools over the built-in corpus (group "knowledge") and the user's PDF
// library (group "books"). Every knowledge result goes through the task's
// evidence record before the model sees it; book lists and book text found
// are recorded as artifacts the chat shows as cards, and a book lookup the
// user scoped to the library silences the knowledge nudge. Deleting a book
// and importing one go through the chat screen.
//
// Thread: the UI thread, as DomainTools.
#pragma once

namespace qiwu {

class DomainTools;

// Registers knowledge_books, knowledge_search, knowledge_read_topic,
// knowledge_read_pages and knowledge_read_section.
void addKnowledgeTools(DomainTools& tools);

// Registers books_list, books_search, books_read_pages, books_get,
// books_update, books_import, books_save_category and books_delete.
void addBookTools(DomainTools& tools);

}  // namespace qiwu
