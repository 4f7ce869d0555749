#include "services/ProjectionDiagnostics.h"

#include "platform/Resources.h"
#include "platform/RuntimeFacts.h"
#include "services/PlatformWords.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QRegularExpression>
#include <QSslSocket>
#include <QSysInfo>

extern "C" {
#include <libavutil/avutil.h>
}

#ifndef VISTREL_BUILD
#define VISTREL_BUILD ""
#endif

namespace ProjectionDiagnostics {

namespace {

QString presence(const QString& tool) {
    return Resources::file(QStringLiteral("scrcpy/") + tool) ? QStringLiteral("存在")
                                                             : QStringLiteral("缺失");
}

QString orUnknown(const QString& value) {
    return value.isEmpty() ? QStringLiteral("未知") : value;
}

} // namespace

QString text(const Facts& facts, const QString& renderer) {
    QString decoder = RuntimeFacts::value(QStringLiteral("decoder.screen"));
    if (decoder.isEmpty()) {
        decoder = QStringLiteral("未使用");
    }
    const QStringList lines{
        QStringLiteral("应用：Qorvi眼镜投屏 Mac v") + QCoreApplication::applicationVersion() +
            QStringLiteral(" (") + QStringLiteral(VISTREL_BUILD) + QStringLiteral(")"),
        QStringLiteral("系统：") + QSysInfo::prettyProductName() + QStringLiteral(" · ") +
            QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion(),
        QStringLiteral("架构：") + QSysInfo::currentCpuArchitecture(),
        QStringLiteral("Qt：") + QString::fromLatin1(qVersion()),
        QStringLiteral("FFmpeg：") + QString::fromLatin1(av_version_info()),
        QStringLiteral("OpenSSL：") + orUnknown(QSslSocket::sslLibraryVersionString()),
        QStringLiteral("OpenGL：") + orUnknown(renderer),
        QStringLiteral("视频解码器：") + decoder,
        QStringLiteral("内嵌工具：adb=") + presence(QStringLiteral("adb")) +
            QStringLiteral(", scrcpy=") + presence(QStringLiteral("scrcpy")),
        QStringLiteral("会话阶段：") + facts.stage,
        QStringLiteral("最近错误：") + facts.errors.join(QStringLiteral(" | ")),
        QStringLiteral("当前状态：") + facts.status,
    };
    // In this platform's words, like every shown text; the summary itself stays Chinese.
    QString joined = PlatformWords::apply(lines.join(QLatin1Char('\n')), false);
    // A pairing code is 96 hexadecimal digits, its secret 32, a fingerprint 64: no status text
    // should carry one, and none may leave in a support message if one ever does.
    static const QRegularExpression longHex(QStringLiteral("[0-9A-Fa-f:]{32,}"));
    joined.replace(longHex, QStringLiteral("‹已隐去›"));
    return joined;
}

QString openGLRenderer() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) {
        return {};
    }
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    QString result = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
    context.doneCurrent();
    return result;
}

} // namespace ProjectionDiagnostics
