#pragma once

#include "app/App.h"
#include "platform/SerialQueue.h"
#include "support/TestSupport.h"
#include "ui/ProjectionStatusBadge.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>

// A launched App with its main window, driven through its controls the way a user would.
class AppFixture : public ::testing::Test {
protected:
    void launch() {
        network = std::make_unique<SerialQueue>("com.qorvi.vistrel.network");
        app = std::make_unique<App>(*network);
        app->launch();
    }

    void TearDown() override {
        if (app) {
            bool replied = false;
            app->prepareToQuit([&] { replied = true; });
            EXPECT_TRUE(TestSupport::waitUntil([&] { return replied; }, std::chrono::seconds(20)));
            app.reset();
        }
        network.reset();
    }

    // A server file where the app looks for one, so that it starts without a note of it.
    static void provideServerFile() {
        const QString path = TestSupport::scratchFolder() + QStringLiteral("/scrcpy-server");
        EXPECT_TRUE(TestSupport::writeStandIn(path));
        qputenv("SCRCPY_SERVER_PATH", path.toUtf8());
    }

    template <typename T = QWidget> T* control(const char* name) const {
        T* found = app->mainWindow()->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    ProjectionStatusBadge* status() const { return control<ProjectionStatusBadge>("status"); }
    QString statusText() const { return status()->currentText(); }
    bool shown(const char* name) const { return control(name)->isVisibleTo(app->mainWindow()); }
    void click(const char* name) const { control<QAbstractButton>(name)->click(); }

    std::unique_ptr<SerialQueue> network;
    std::unique_ptr<App> app;
};
