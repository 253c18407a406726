// The one error type of the local object database. Core code throws it and
// branches on its kind; the user reads only the sentence that
// dbErrorSentence() gives for that kind, at the service or tool boundary.
//
// Thread: any; values are immutable.
#pragma once

#include <QString>
#include <exception>
#include <string>

namespace qiwu {

class DbError : public std::exception {
public:
    enum class Kind {
        Busy,          // another process holds the file's write lock past the timeout
        Corrupt,       // damaged file, or a stored value of the wrong type
        NotADatabase,  // the file is not one of this program's databases
        Full,          // disk or database full
        Constraint,    // a unique index without replace, or a value that cannot be stored
        Io,            // the file cannot be opened, read or written
        Schema,        // the file's layout does not fit the declared collections
        Misuse,        // a programming error: write outside a write transaction, unknown property...
        Unknown,
    };

    // `detail` is for the diagnostics log: names of collections and
    // properties, never stored values or keys.
    DbError(Kind kind, int sqliteCode, std::string detail);

    Kind kind() const noexcept { return m_kind; }
    // The extended SQLite result code, 0 when the error did not come from SQLite.
    int sqliteCode() const noexcept { return m_sqliteCode; }
    const char* what() const noexcept override { return m_detail.c_str(); }

private:
    Kind m_kind;
    int m_sqliteCode;
    std::string m_detail;
};

// Stable lower-case name of a kind ("busy", "notADatabase", ...), for logs.
const char* dbErrorKindName(DbError::Kind kind);

// The one Simplified-Chinese sentence shown to the user for a kind.
QString dbErrorSentence(DbError::Kind kind);

}  // namespace qiwu
