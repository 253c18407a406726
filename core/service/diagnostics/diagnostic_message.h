// The messages between the diagnostics log on the UI thread and its writer
// worker. A message is a value: records travel as JSON text, never as pointers
// into the other thread's objects.
//
// Thread: any; copied across threads by queued signals.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace qiwu {

struct DiagnosticMessage {
    enum class Kind {
        // UI side to writer
        record,         // `record`: one record object; answered by `ack`
        foreground,     // `flag`: whether the application is in the foreground
        pong,           // `number`: the time the ping carried
        exportRequest,  // `number`: request number; `path`: the export folder
        stop,           // finish the queued work, then end the worker
        // writer to UI side
        ping,   // `number`: the writer's clock
        ack,    // one record handled (written or lost)
        reply,  // `number`: request number; `path`: the export file, empty when it failed
    };

    Kind kind = Kind::record;
    QByteArray record;
    qint64 number = 0;
    bool flag = false;
    QString path;
};

}  // namespace qiwu

Q_DECLARE_METATYPE(qiwu::DiagnosticMessage)
