/*
 * Builds the database error and turns its kind into two texts, a fixed ASCII name for logs and a
 * Chinese sentence for the user; neither text includes the SQLite code or the detail.
 */
#include "model/object_db_error.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

DbError::DbError(Kind kind, int sqliteCode, std::string detail)
    : m_kind(kind), m_sqliteCode(sqliteCode), m_detail(std::move(detail)) {}

const char* dbErrorKindName(DbError::Kind kind) {
    switch (kind) {
    case DbError::Kind::Busy: return "busy";
    case DbError::Kind::Corrupt: return "corrupt";
    case DbError::Kind::NotADatabase: return "notADatabase";
    case DbError::Kind::Full: return "full";
    case DbError::Kind::Constraint: return "constraint";
    case DbError::Kind::Io: return "io";
    case DbError::Kind::Schema: return "schema";
    case DbError::Kind::Misuse: return "misuse";
    // Leaves the switch for the return below, which also catches a value outside the enum. With no
    // default label, compilers can warn when a new kind is not handled here.
    case DbError::Kind::Unknown: break;
    }
    return "unknown";
}

QString dbErrorSentence(DbError::Kind kind) {
    switch (kind) {
    case DbError::Kind::Busy: return u"数据库正被其他程序占用，请稍后重试。"_s;
    case DbError::Kind::Corrupt: return u"数据库文件已损坏，无法读取其中的数据。"_s;
    case DbError::Kind::NotADatabase: return u"所选文件不是有效的案例数据库。"_s;
    case DbError::Kind::Full: return u"磁盘空间不足，数据未能保存。"_s;
    case DbError::Kind::Constraint: return u"数据与已有记录冲突或超出可保存的范围，未能保存。"_s;
    case DbError::Kind::Io: return u"无法读写数据库文件，请检查文件是否存在及访问权限。"_s;
    case DbError::Kind::Schema: return u"数据库文件的结构与当前版本不兼容，无法打开。"_s;
    // Both kinds get the general sentence at the end, so only the log name tells them apart:
    // "misuse" or "unknown".
    case DbError::Kind::Misuse:
    case DbError::Kind::Unknown: break;
    }
    return u"数据库操作失败，请重试。"_s;
}

}  // namespace qiwu
