// Turns one chart JSON into a PNG file the assistant can show and share: the
// chart sheet (AgentChartExportView) is laid out 640 logical pixels wide in a
// private widget tree that never reaches the screen, painted once at a pixel
// ratio of 2 (so the image is exactly 1,280 pixels wide) and torn down at
// once. The file "chart_<microseconds>_<random hex>.png" is written first
// under ".pending", flushed and renamed, so no partial PNG is ever left.
// Exported images stay where they are written; nothing here deletes them.
//
// Thread: UI thread (widgets). Each call builds its own tree, so two exports
// share nothing.
// Lifetime: a plain value; a running export keeps what it needs.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <stdexcept>

namespace qiwu {
class AiChart;
}  // namespace qiwu

namespace qiwu::ui {

class Theme;

// The chart cannot be exported as given (a kind other than liuyao or bazi).
class AgentChartArgumentError : public std::invalid_argument {
public:
    explicit AgentChartArgumentError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The image could not be made: no application to draw in, a chart taller than
// the image may be, or no bytes from the encoder.
class AgentChartStateError : public std::runtime_error {
public:
    explicit AgentChartStateError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The image could not be stored completely; `path` is empty.
class AgentChartFileError : public std::runtime_error {
public:
    explicit AgentChartFileError(const QString& message, QString path = {});
    QString message() const { return QString::fromUtf8(what()); }
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

class AgentChartExporter {
public:
    // Gives the folder the images go to.
    using DirectorySupplier = std::function<QFuture<QString>()>;

    static constexpr int kWidth = 640;
    static constexpr int kMaxHeight = 4096;
    static constexpr double kPixelRatio = 2.0;

    explicit AgentChartExporter(DirectorySupplier directory = &AgentChartExporter::defaultDirectory);

    // "agent_exports" in the program's temporary folder.
    static QFuture<QString> defaultDirectory();

    // Writes the PNG of a chart drawn in `theme` into the folder (created
    // with its parents when missing) and gives the file's absolute path.
    // Fails with what renderPng raises, with AgentChartFileError "盘面图片保存不完整"
    // when the file does not hold every byte, and with the folder's and the
    // file's own errors; a failed export leaves no ".png" and no ".pending".
    QFuture<QString> exportChart(const AiChart& chart, const Theme& theme) const;

    // The PNG bytes of a chart drawn in `theme`.
    // Throws AiChartError for a chart that lacks what its view needs;
    // AgentChartArgumentError "不支持此盘面类型" for a kind other than
    // "liuyao" and "bazi"; AgentChartStateError "无法创建图片渲染视图" without a
    // running application with a screen, "盘面内容超出图片高度限制" for a chart
    // 4,096 logical pixels high or more, "无法生成盘面图片" when encoding fails.
    static QByteArray renderPng(const AiChart& chart, const Theme& theme);

private:
    DirectorySupplier m_directory;
};

}  // namespace qiwu::ui
