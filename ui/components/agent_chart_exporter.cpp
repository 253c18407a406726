#include "components/agent_chart_exporter.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "components/agent_chart_export_view.h"
#include "components/theme.h"
#include "platform/diagnostic_platform.h"
#include "service/ai_chart.h"
#include "utils/app_paths.h"
#include "utils/async_task.h"
#include "utils/time_text.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// The height the layer's column takes at the export width.
int laidOutHeight(QWidget* layer) {
    QLayout* layout = layer->layout();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(AgentChartExporter::kWidth)
                                                   : layout->totalSizeHint().height();
    return std::max(height, layout->totalMinimumSize().height());
}

// Gives every widget of the tree the theme's colours, keeping the roles a
// widget set for itself. Under the application's style sheet a widget does
// not take its parent's palette, so setting it on the root alone would leave
// the tree in the colours of the theme on screen.
void paintInTheme(QWidget* root, const QPalette& themePalette) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        widget->setPalette(widget->testAttribute(Qt::WA_SetPalette) ? widget->palette().resolve(themePalette)
                                                                     : themePalette);
    }
}

// Writes the bytes under the pending name, flushed, and moves them to the
// final name; the final file must then hold every byte. Leaves neither file
// behind on failure.
void writePng(const QString& pending, const QString& final, const QByteArray& png) {
    try {
        {
            QFile file(pending);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw AgentChartFileError(u"盘面图片无法写入"_s);
            if (file.write(png) != png.size() || !diagnostic_platform::flushToDisk(file))
                throw AgentChartFileError(u"盘面图片无法写入"_s);
        }
        if (!QFile::rename(pending, final)) throw AgentChartFileError(u"盘面图片无法写入"_s);
        if (QFileInfo(final).size() != png.size()) {
            QFile::remove(final);
            throw AgentChartFileError(u"盘面图片保存不完整"_s);
        }
    } catch (...) {
        if (QFileInfo::exists(pending)) QFile::remove(pending);
        throw;
    }
    if (QFileInfo::exists(pending)) QFile::remove(pending);
}

async::Task<QString> exportTask(QByteArray png, AgentChartExporter::DirectorySupplier directory) {
    const QFuture<QString> supplied = directory();
    const QString folder = co_await async::wait(supplied);
    QDir dir(folder);
    if (!dir.mkpath(u"."_s)) throw AgentChartFileError(u"无法创建图片文件夹"_s);
    const QString stem = u"chart_"_s + QString::number(time_text::nowMicros()) + u'_' +
                         QString::number(QRandomGenerator::system()->generate(), 16);
    const QString final = dir.absoluteFilePath(stem + u".png"_s);
    writePng(dir.absoluteFilePath(stem + u".pending"_s), final, png);
    co_return final;
}

}  // namespace

AgentChartArgumentError::AgentChartArgumentError(const QString& message)
    : std::invalid_argument(message.toStdString()) {}

AgentChartStateError::AgentChartStateError(const QString& message) : std::runtime_error(message.toStdString()) {}

AgentChartFileError::AgentChartFileError(const QString& message, QString path)
    : std::runtime_error(message.toStdString()), m_path(std::move(path)) {}

AgentChartExporter::AgentChartExporter(DirectorySupplier directory) : m_directory(std::move(directory)) {}

QFuture<QString> AgentChartExporter::defaultDirectory() {
    return QtFuture::makeReadyFuture(AppPaths::temporaryDir() + u"/agent_exports"_s);
}

QFuture<QString> AgentChartExporter::exportChart(const AiChart& chart, const Theme& theme) const {
    QByteArray png;
    try {
        png = renderPng(chart, theme);
    } catch (...) {
        return QtFuture::makeExceptionalFuture<QString>(std::current_exception());
    }
    return async::startTask(exportTask(std::move(png), m_directory));
}

QByteArray AgentChartExporter::renderPng(const AiChart& chart, const Theme& theme) {
    if (!chart.hasKnownKind()) throw AgentChartArgumentError(u"不支持此盘面类型"_s);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !QGuiApplication::primaryScreen())
        throw AgentChartStateError(u"无法创建图片渲染视图"_s);

    // Everything below is built for this one image and torn down with `root`:
    // a window that is never put on the screen and never takes the focus, so
    // its layout, painting and focus stay apart from the program's windows.
    const ScopedTheme scopedTheme(theme);
    auto root = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->setAttribute(Qt::WA_ShowWithoutActivating);
    root->setFocusPolicy(Qt::NoFocus);
    root->setLayoutDirection(Qt::LeftToRight);
    root->setFont(theme.font(TextRole::bodyMedium));
    root->setFixedSize(kWidth, kMaxHeight);

    // The captured layer: the sheet on the theme's surface, as wide as the image.
    auto* layer = new QWidget(root.get());
    layer->setObjectName(u"agentChartExportLayer"_s);
    QPalette surface = theme.palette();
    surface.setColor(QPalette::Window, theme.colors().surface);
    layer->setPalette(surface);
    layer->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(layer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new AgentChartExportView(chart));

    const int height = laidOutHeight(layer);
    if (height >= kMaxHeight) throw AgentChartStateError(u"盘面内容超出图片高度限制"_s);
    layer->setGeometry(0, 0, kWidth, height);
    paintInTheme(root.get(), theme.palette());
    root->show();  // lays the tree out; nothing reaches the screen

    QImage image(QSize(int(std::ceil(kWidth * kPixelRatio)), int(std::ceil(height * kPixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw AgentChartStateError(u"无法生成盘面图片"_s);
    image.setDevicePixelRatio(kPixelRatio);
    image.fill(theme.colors().surface);
    {
        QPainter painter(&image);
        layer->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    root->hide();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) throw AgentChartStateError(u"无法生成盘面图片"_s);
    return QByteArray(png.constData(), png.size());
}

}  // namespace qiwu::ui
