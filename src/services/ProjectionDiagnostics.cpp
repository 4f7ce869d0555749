/*
 * Assembles the support summary as labelled lines from the build, the libraries, the tools found
 * and the session facts handed in. collect runs text on a pool thread, because asking the tools
 * for their versions can take time, and posts the finished string to the main queue. The renderer
 * name is passed in, so openGLRenderer has to be called beforehand.
 */
#include "services/ProjectionDiagnostics.h"

#include "platform/PoolWork.h"
#include "platform/RuntimeFacts.h"
#include "platform/SerialQueue.h"
#include "services/ProjectionLanguage.h"
#include "services/ToolDiscovery.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QRegularExpression>
#include <QSslSocket>
#include <QSysInfo>
#include <QThreadPool>

extern "C" {
#include <libavutil/avutil.h>
}

#ifndef VISTREL_BUILD
// Without a build name the summary shows empty brackets after the version.
#define VISTREL_BUILD ""
#endif

namespace ProjectionDiagnostics {

namespace {

// One line: the label in the interface's language ("应用：" reads "App: "), then the value.
QString line(const char* label, const QString& value) {
    return localized(QString::fromUtf8(label)) + value;
}

QString orUnknown(const QString& value) {
    return value.isEmpty() ? localized(QStringLiteral("未知")) : value;
}

// Where the sessions find the tool and what it says of its version.
QString tool(const QString& name) {
    // Three outcomes: not found, the path alone when the version is empty, or path and version.
    const auto path = ToolDiscovery::find(name);
    if (!path) {
        return localized(QStringLiteral("未找到"));
    }
    const QString version = ToolDiscovery::version(*path);
    return version.isEmpty() ? *path : *path + QStringLiteral(" · ") + version;
}

} // namespace

QString text(const Facts& facts, const QString& renderer) {
    QString decoder = RuntimeFacts::value(QStringLiteral("decoder.screen"));
    if (decoder.isEmpty()) {
        decoder = localized(QStringLiteral("未使用"));
    }
    QStringList errors;
    // Translated one by one: translate matches a whole text or line, so errors already joined with
    // " | " would miss their entries.
    for (const QString& error : facts.errors) {
        errors << localized(error);
    }
    const QStringList lines{
        line("应用：", localized(QStringLiteral("Qorvi眼镜投屏 Mac")) + QStringLiteral(" v") +
                           QCoreApplication::applicationVersion() + QStringLiteral(" (") +
                           QStringLiteral(VISTREL_BUILD) + QStringLiteral(")")),
        line("系统：", QSysInfo::prettyProductName() + QStringLiteral(" · ") +
                           QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()),
        line("架构：", QSysInfo::currentCpuArchitecture()),
        line("Qt：", QString::fromLatin1(qVersion())),
        line("FFmpeg：", QString::fromLatin1(av_version_info())),
        line("OpenSSL：", orUnknown(QSslSocket::sslLibraryVersionString())),
        line("OpenGL：", orUnknown(renderer)),
        line("视频解码器：", decoder),
        line("adb：", tool(QStringLiteral("adb"))),
        line("scrcpy：", tool(QStringLiteral("scrcpy"))),
        line("会话阶段：", facts.stage),
        line("最近错误：", errors.join(QStringLiteral(" | "))),
        line("当前状态：", localized(facts.status)),
    };
    QString joined = lines.join(QLatin1Char('\n'));
    // A pairing code is 96 hexadecimal digits, its secret 32, a fingerprint 64: no status text
    // should carry one, and none may leave in a support message if one ever does.
    static const QRegularExpression longHex(QStringLiteral("[0-9A-Fa-f:]{32,}"));
    // Masking comes after the join, so it covers every value above. Colons count towards the 32
    // characters, which catches a fingerprint written in pairs; a line feed ends a run.
    joined.replace(longHex, localized(QStringLiteral("‹已隐去›")));
    return joined;
}

void collect(Facts facts, QString renderer, std::function<void(const QString&)> done) {
    PoolWork::start(
        *QThreadPool::globalInstance(),
        [facts = std::move(facts), renderer = std::move(renderer), done = std::move(done)] {
            // The capture calls text here, on the pool thread; only done runs on the main thread.
            SerialQueue::main().post([summary = text(facts, renderer), done] { done(summary); });
        });
}

QString openGLRenderer() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) {
        return {};
    }
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    // Copied while the context is current, since the string belongs to OpenGL. A null name gives
    // an empty result, which the summary shows as unknown.
    QString result = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
    context.doneCurrent();
    return result;
}

} // namespace ProjectionDiagnostics
