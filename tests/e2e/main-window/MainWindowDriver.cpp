#include "MainWindowDriver.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

using namespace std::chrono_literals;

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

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
    scratch = TestSupport::scratchFolder();
    out = scratch + QStringLiteral("/sim");
    log = scratch + QStringLiteral("/preview.log");
    statusLog = scratch + QStringLiteral("/status.log");
}

void MainWindowDriver::TearDown() {
    if (driver.state() != QProcess::NotRunning) {
        // The driver ends the app with SIGTERM when its input closes.
        driver.closeWriteChannel();
        EXPECT_TRUE(driver.waitForFinished(30'000));
        EXPECT_EQ(driver.exitCode(), 0) << said.toStdString();
    }
    if (simulator.state() != QProcess::NotRunning) {
        simulator.terminate();
        simulator.waitForFinished(10'000);
    }
}

void MainWindowDriver::startSimulator() {
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(TestSupport::binFolder() + QStringLiteral("/vistrel-glasses-sim"),
                    {QStringLiteral("--phone"), TestSupport::randomLoopbackAddress(),
                     QStringLiteral("--out"), out});
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return QFile::exists(out + QStringLiteral("/ready")); }, 20s));
    paired = true;
}

void MainWindowDriver::startApp() {
    const QString server = scratch + QStringLiteral("/scrcpy-server");
    QFile serverFile(server);
    ASSERT_TRUE(serverFile.open(QIODevice::WriteOnly));
    serverFile.write("server");
    serverFile.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (paired) {
        environment.insert(QStringLiteral("VISTREL_QA_PAIRING"),
                           out + QStringLiteral("/pairing.png"));
    }
    environment.insert(QStringLiteral("VISTREL_PREVIEW_LOG"), log);
    environment.insert(QStringLiteral("VISTREL_QA_STATUS_LOG"), statusLog);
    environment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), server);
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&driver, &QProcess::readyReadStandardOutput, &driver,
                     [this] { said += QString::fromUtf8(driver.readAllStandardOutput()); });
    driver.start(QStringLiteral("dbus-run-session"),
                 {QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                  QStringLiteral(VISTREL_A11Y_DRIVER), QStringLiteral("-"),
                  TestSupport::binFolder() + QStringLiteral("/vistrel")});
    ASSERT_TRUE(driver.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !mainWindow().isEmpty(); }, 30s));
}

QString MainWindowDriver::ask(const QString& verb, const QString& source, const QString& window) {
    const QString name =
        window.isEmpty() ? localized(source) : window + QStringLiteral(" » ") + localized(source);
    const qsizetype from = said.size();
    driver.write((verb + QLatin1Char(' ') + name + QLatin1Char('\n')).toUtf8());
    QString answer;
    TestSupport::waitUntil(
        [&] {
            // "VERB NAME …" or "missing NAME"; name changes are events, not answers.
            for (const QString& line : said.mid(from).split('\n')) {
                if (!line.startsWith(QStringLiteral("name: ")) &&
                    line.mid(line.indexOf(' ') + 1).startsWith(name)) {
                    answer = line;
                    return true;
                }
            }
            return driver.state() == QProcess::NotRunning;
        },
        45s);
    return answer;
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
    return TestSupport::waitUntil(
        [&] { return ask(QStringLiteral("checked"), source, window).endsWith(wanted); }, 20s);
}

std::optional<QRect> MainWindowDriver::extents(const QString& source, const QString& window) {
    const QStringList fields = ask(QStringLiteral("extents"), source, window).split(' ');
    if (fields.size() < 4 || fields.first() != QLatin1String("extents")) {
        return std::nullopt;
    }
    const auto at = [&](qsizetype fromEnd) { return fields[fields.size() - fromEnd].toInt(); };
    return QRect(at(4), at(3), at(2), at(1));
}

QStringList MainWindowDriver::windows(const QString& title) const {
    QStringList found;
    // Titles with multibyte text escape xdotool's name search: compare them here.
    for (const QString& id :
         run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), QString()})
             .split('\n', Qt::SkipEmptyParts)) {
        if (run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}) == title) {
            found << id;
        }
    }
    return found;
}

QStringList MainWindowDriver::titles() const {
    QStringList found;
    for (const QString& id :
         run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), QString()})
             .split('\n', Qt::SkipEmptyParts)) {
        found << run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
    }
    return found;
}

QString MainWindowDriver::mainWindow() const {
    return windows(mainTitle()).value(0);
}

void MainWindowDriver::key(const QString& window, const QString& keys) const {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

bool MainWindowDriver::requestClose(const QString& window) const {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window.toUInt();
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t sent =
        xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    const bool ok = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return ok;
}

bool MainWindowDriver::appRunning() const {
    return driver.state() != QProcess::NotRunning;
}

QString MainWindowDriver::previewLog() const {
    return readAll(log);
}

QStringList MainWindowDriver::statuses() const {
    QStringList texts;
    for (const QString& line : readAll(statusLog).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        texts << line.section(QLatin1Char(' '), 1);
    }
    return texts;
}
