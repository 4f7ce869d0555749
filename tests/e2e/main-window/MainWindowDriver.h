#pragma once

// The built app on this process's own X display, driven as a screen-reader user drives it:
// widgets found by their accessible names and pressed through the accessibility tree (AT-SPI on
// a private session bus, tests/support/a11y-driver.py), keys typed with xdotool, the window
// manager's close request sent as one. Optionally paired with the built simulator.
#include "platform/Settings.h"
#include "services/ProjectionLanguage.h"
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"

#include <QGuiApplication>
#include <QRect>
#include <gtest/gtest.h>

class MainWindowDriver : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override;
    void TearDown() override;

    // The simulated phone and glasses; the app then pairs with them at launch.
    void startSimulator();
    void startApp();

    // Sends a driver command about the widget named `source` (localized here), inside the
    // top-level window named `window` when one is given, and waits for its answer line.
    QString ask(const QString& verb, const QString& source, const QString& window = {});
    bool press(const QString& source, const QString& window = {});
    bool shows(const QString& source, const QString& window = {});
    bool gone(const QString& source, const QString& window = {});
    bool isDefault(const QString& source, const QString& window = {});
    // Waits until the check box or on/off button shows `on`.
    bool becomes(const QString& source, bool on, const QString& window = {});
    std::optional<QRect> extents(const QString& source, const QString& window = {});

    // X window ids of the visible windows whose title is `title`.
    QStringList windows(const QString& title) const;
    QString mainWindow() const;
    QStringList titles() const;
    void key(const QString& window, const QString& keys) const;
    // What a window manager's close button sends: WM_DELETE_WINDOW.
    bool requestClose(const QString& window) const;

    bool appRunning() const;
    QString previewLog() const;
    QStringList statuses() const;

    static QString mainTitle() { return localized(QStringLiteral("Qorvi眼镜投屏 Mac")); }
    // Once the glasses' stream came, the title names them.
    static QString previewTitle() {
        return VistrelProcess::previewTitles().first() +
               localized(QStringLiteral("Qorvi Tavik 无线投屏"));
    }

    SimulatorProcess simulator;
    VistrelProcess app;
};
