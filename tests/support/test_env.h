// Test fixture: moves the documents, application-support and temporary
// folders into a fresh temporary directory for the life of the object, so no
// test reads or writes the user's real files.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace qiwu::test {

class TempAppEnv {
public:
    TempAppEnv();
    ~TempAppEnv();
    TempAppEnv(const TempAppEnv&) = delete;
    TempAppEnv& operator=(const TempAppEnv&) = delete;

    QString root() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
};

}  // namespace qiwu::test
