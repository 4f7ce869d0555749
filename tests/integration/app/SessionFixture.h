#pragma once

// Sessions against the simulated phone bridge and glasses, through the real adb: the app runs
// in this process, its adb records every run in a log before handing over to the real one.
#include "AppFixture.h"
#include "bridge/GlassesSimulator.h"
#include "platform/Uptime.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

class SessionFixture : public AppFixture {
protected:
    struct Line {
        QString text;
        double at;
    };

    void SetUp() override {
        // A resource folder whose adb records every run before handing over to the real one.
        resources = TestSupport::scratchFolder() + QStringLiteral("/resources");
        QDir().mkpath(resources + QStringLiteral("/scrcpy"));
        adbLog = TestSupport::scratchFolder() + QStringLiteral("/adb-runs.log");
        ASSERT_NO_FATAL_FAILURE(writeAdb());
        qputenv("VISTREL_RESOURCES", resources.toUtf8());
        statusLog = TestSupport::scratchFolder() + QStringLiteral("/status.log");
        QFile::remove(statusLog);
        QFile::remove(adbLog);
        qputenv("VISTREL_QA_STATUS_LOG", statusLog.toUtf8());
    }

    // The resources' adb: it records the run, then runs `first` (shell lines, which may end the
    // run themselves), then hands over to the real adb.
    void writeAdb(const QString& first = {}) {
        QFile wrapper(resources + QStringLiteral("/scrcpy/adb"));
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly | QIODevice::Truncate));
        wrapper.write(
            QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n%2\nexec /usr/bin/adb \"$@\"\n")
                .arg(adbLog, first)
                .toUtf8());
        wrapper.close();
        wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
    }

    void TearDown() override {
        AppFixture::TearDown();
        if (simulator) {
            simulator->stop();
        }
    }

    // SetUp for sessions that open the preview (OpenGL, so an X display): a server file among the
    // resources too, and the preview's log in the scratch folder.
    void setUpWithPreview() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
        }
        SessionFixture::SetUp();
        ASSERT_TRUE(TestSupport::writeStandIn(resources + QStringLiteral("/scrcpy/scrcpy-server")));
        previewLog = TestSupport::scratchFolder() + QStringLiteral("/preview.log");
        qputenv("VISTREL_PREVIEW_LOG", previewLog.toUtf8());
    }

    void startSimulator(GlassesSimulator::Options options = {}) {
        options.addresses = {TestSupport::randomLoopbackAddress()};
        simulator = std::make_unique<GlassesSimulator>(options);
        QString error;
        ASSERT_TRUE(simulator->start(error)) << error.toStdString();
    }

    void typePairing() {
        control<QLineEdit>("ip")->setText(simulator->address());
        control<QLineEdit>("code")->setText(QString::fromLatin1(simulator->pairingCode().toHex()));
        click("start");
    }

    // Pumps events, noting when each status line appears, until `text` has appeared.
    bool waitForStatus(const QString& text, std::chrono::milliseconds timeout = 20s) {
        return TestSupport::waitUntil(
            [&] {
                collect();
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const Line& line) { return line.text == text; });
            },
            timeout);
    }

    void collect() {
        QFile file(statusLog);
        if (!file.open(QIODevice::ReadOnly)) {
            return;
        }
        const QStringList all =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (qsizetype i = lines.size(); i < all.size(); ++i) {
            QString text = all[i].section(QLatin1Char(' '), 1);
            text.replace(QLatin1String("\\n"), QLatin1String("\n"));
            lines.push_back({text, Uptime::seconds()});
        }
    }

    QStringList texts() {
        collect();
        QStringList result;
        for (const Line& line : lines) {
            result << line.text;
        }
        return result;
    }

    double timeOf(const QString& text, int occurrence = 0) {
        for (const Line& line : lines) {
            if (line.text == text && occurrence-- == 0) {
                return line.at;
            }
        }
        return -1;
    }

    QStringList adbRuns() const {
        QFile file(adbLog);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    bool waitOnline(std::chrono::milliseconds timeout = 20s) {
        return TestSupport::waitUntil([&] { return app->isOnline(); }, timeout);
    }

    std::unique_ptr<GlassesSimulator> simulator;
    QString resources;
    QString adbLog;
    QString statusLog;
    QString previewLog;
    std::vector<Line> lines;
};
