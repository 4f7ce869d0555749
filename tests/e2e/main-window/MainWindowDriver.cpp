/*
 * Drives the running app for the main-window tests and turns its textual replies into values that
 * tests can assert on. Two channels are used: commands about widgets go through `ask` to the app's
 * driver and come back as one answer line, while window lookup, typed keys and close requests go
 * straight to the X server. `SetUp` stores the language before anything is launched. A test that
 * needs the simulator starts it before the app, because pairing is set up on `app` ahead of its
 * launch.
 */
#include "MainWindowDriver.h"

#include "support/XWindows.h"

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

using namespace std::chrono_literals;

namespace {

// Passing 0 for only_if_exists makes the server create a missing name, so XCB_ATOM_NONE comes back
// only when the request fails. The reply is heap memory owned by the caller, hence the free.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

} // namespace

void MainWindowDriver::SetUp() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
    }
    // The app reads the same settings: it speaks the language chosen here.
    Settings::setText(QStringLiteral("ProjectionLanguage"), QString::fromLatin1(GetParam()));
}

void MainWindowDriver::TearDown() {
    // A test may already have made the app quit, so only a running one is released.
    if (app.running()) {
        EXPECT_TRUE(app.release()) << app.said().toStdString();
    }
}

void MainWindowDriver::startSimulator() {
    ASSERT_TRUE(simulator.start(TestSupport::scratchFolder() + QStringLiteral("/sim")));
    app.pairWith(simulator.pairingImage());
}

void MainWindowDriver::startApp() {
    ASSERT_TRUE(app.startDriven());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !mainWindow().isEmpty(); }, 30s));
}

QString MainWindowDriver::ask(const QString& verb, const QString& source, const QString& window) {
    // Only `source` is localized here; `window` must already be the title as displayed, as
    // `mainTitle()` returns it.
    return app.ask(verb, window.isEmpty() ? localized(source)
                                          : window + QStringLiteral(" » ") + localized(source));
}

bool MainWindowDriver::press(const QString& source, const QString& window) {
    return ask(QStringLiteral("press"), source, window).startsWith(QStringLiteral("pressed "));
}

bool MainWindowDriver::shows(const QString& source, const QString& window) {
    return ask(QStringLiteral("expect"), source, window).startsWith(QStringLiteral("found "));
}

bool MainWindowDriver::gone(const QString& source, const QString& window) {
    return ask(QStringLiteral("gone"), source, window).startsWith(QStringLiteral("gone "));
}

bool MainWindowDriver::isDefault(const QString& source, const QString& window) {
    return ask(QStringLiteral("default"), source, window).startsWith(QStringLiteral("default "));
}

bool MainWindowDriver::becomes(const QString& source, bool on, const QString& window) {
    const QString wanted = on ? QStringLiteral(" on") : QStringLiteral(" off");
    // Asks anew on each poll, since the state may change some time after the press that caused it.
    return TestSupport::waitUntil(
        [&] { return ask(QStringLiteral("checked"), source, window).endsWith(wanted); }, 20s);
}

std::optional<QRect> MainWindowDriver::extents(const QString& source, const QString& window) {
    const QStringList fields = ask(QStringLiteral("extents"), source, window).split(' ');
    if (fields.size() < 4 || fields.first() != QLatin1String("extents")) {
        return std::nullopt;
    }
    // Counts from the end because a name may contain spaces: "extents A b 10 20 300 40" gives x
    // 10, y 20, width 300, height 40.
    const auto at = [&](qsizetype fromEnd) { return fields[fields.size() - fromEnd].toInt(); };
    return QRect(at(4), at(3), at(2), at(1));
}

QStringList MainWindowDriver::windows(const QString& title) const {
    QStringList found;
    for (const XWindows::Window& window : XWindows::list()) {
        if (window.title == title) {
            found << window.id;
        }
    }
    return found;
}

QStringList MainWindowDriver::titles() const {
    QStringList found;
    for (const XWindows::Window& window : XWindows::list()) {
        found << window.title;
    }
    return found;
}

QString MainWindowDriver::mainWindow() const {
    // An empty string while no such window exists, which `startApp` polls on; with several of the
    // same title, the first listed.
    return windows(mainTitle()).value(0);
}

void MainWindowDriver::key(const QString& window, const QString& keys) const {
    // Waits for the focus to arrive, as the keys sent next go to whichever window holds it.
    XWindows::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    XWindows::xdotool({QStringLiteral("key"), keys});
}

bool MainWindowDriver::requestClose(const QString& window) const {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        // Even a failed connection is a non-null object that must be disconnected.
        xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    // The id is parsed as decimal; text that isn't a number becomes 0.
    event.window = window.toUInt();
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t sent =
        xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&event));
    // Waits for the server's verdict, so true means the event was accepted for delivery, not that
    // the window closed.
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    const bool ok = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return ok;
}

bool MainWindowDriver::appRunning() const {
    return app.running();
}

QString MainWindowDriver::previewLog() const {
    return app.previewLog();
}

QStringList MainWindowDriver::statuses() const {
    return app.statuses();
}
