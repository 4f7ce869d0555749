// The default pairing end to end, with the desktop and the phone on a network of their own: two
// network namespaces made here, joined by a veth pair whose desktop end is named like a wired
// card. The built app runs in one (driven through its accessibility tree, the X display reached
// through its socket file), the simulator in the other; nothing uses this machine's interfaces.
#include "bridge/DesktopScan.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString desktopAddress = QStringLiteral("10.77.0.1");
const QString phoneAddress = QStringLiteral("10.77.0.2");
// Two more addresses in the phone's network, of a stranger holding connections to the desktop.
const QStringList intruderAddresses{QStringLiteral("10.77.0.3"), QStringLiteral("10.77.0.4")};

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool ip(const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), arguments);
    const bool done = process.waitForFinished(20'000);
    if (output) {
        *output = QString::fromUtf8(process.readAll()).trimmed();
    }
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The two namespaces and their link; removed (with every process left inside) when it goes.
class NetworkPair {
public:
    NetworkPair()
        : desktop(QStringLiteral("vistrel-desk-%1").arg(::getpid())),
          phone(QStringLiteral("vistrel-phone-%1").arg(::getpid())) {}
    ~NetworkPair() {
        for (const QString& name : {desktop, phone}) {
            QString pids;
            ip({QStringLiteral("netns"), QStringLiteral("pids"), name}, &pids);
            for (const QString& pid : pids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                ::kill(pid.toInt(), SIGKILL);
            }
            ip({QStringLiteral("netns"), QStringLiteral("delete"), name});
        }
    }

    // False with the failing step's output in error.
    bool make(QString& error) {
        const QString card = QStringLiteral("en-vt0");
        const QString peer = QStringLiteral("vt-phone0");
        const std::vector<QStringList> steps{
            {"netns", "add", desktop},
            {"netns", "add", phone},
            {"-n", desktop, "link", "add", card, "type", "veth", "peer", "name", peer, "netns",
             phone},
            {"-n", desktop, "addr", "add", desktopAddress + "/24", "dev", card},
            {"-n", phone, "addr", "add", phoneAddress + "/24", "dev", peer},
            {"-n", phone, "addr", "add", intruderAddresses[0] + "/24", "dev", peer},
            {"-n", phone, "addr", "add", intruderAddresses[1] + "/24", "dev", peer},
            {"-n", desktop, "link", "set", card, "up"},
            {"-n", phone, "link", "set", peer, "up"},
            {"-n", desktop, "link", "set", "lo", "up"},
            {"-n", phone, "link", "set", "lo", "up"},
        };
        for (const QStringList& step : steps) {
            QString output;
            if (!ip(step, &output)) {
                error = QStringLiteral("ip %1: %2").arg(step.join(QLatin1Char(' ')), output);
                return false;
            }
        }
        return true;
    }

    // program inside the namespace.
    void start(QProcess& process, const QString& name, const QString& program,
               const QStringList& arguments) const {
        process.start(QStringLiteral("ip"),
                      QStringList{QStringLiteral("netns"), QStringLiteral("exec"), name, program} +
                          arguments);
    }

    const QString desktop;
    const QString phone;
};

// Standard output of a process, gathered as it comes.
struct Output {
    explicit Output(QProcess& process) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this, &process] {
            text += QString::fromUtf8(process.readAllStandardOutput());
        });
    }
    QString text;
};

// The phone scans the desktop's panel and the glasses come online; with an intruder, a stranger
// keeps four silent connections open from each of two addresses the whole time, reopening each
// as soon as the desktop drops it.
void pairThroughThePanel(bool intruder) {
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") +
                           display.mid(display.indexOf(':') + 1).section(QLatin1Char('.'), 0, 0);
    if (display.isEmpty() || !QFile::exists(socket) ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs a local X display with its socket file (./test starts Xvfb)";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to create the network namespaces of the desktop and the phone";
    }
    NetworkPair network;
    QString error;
    if (!network.make(error)) {
        GTEST_SKIP() << "cannot create network namespaces here: " << error.toStdString();
    }

    // Files of their own for each case: both may run in one process.
    const QString scratch = TestSupport::scratchFolder() +
                            (intruder ? QStringLiteral("/intruder") : QStringLiteral("/alone"));
    ASSERT_TRUE(QDir().mkpath(scratch));
    const QString server = scratch + QStringLiteral("/scrcpy-server");
    QFile serverFile(server);
    ASSERT_TRUE(serverFile.open(QIODevice::WriteOnly));
    serverFile.write("server");
    serverFile.close();
    const QString log = scratch + QStringLiteral("/preview.log");

    QProcess desktop;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VISTREL_QA_PAIRING"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // The interface speaks its source language, Chinese, whatever this machine's locale.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
    environment.insert(QStringLiteral("VISTREL_PREVIEW_LOG"), log);
    environment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), server);
    // Every status text, even one that the next replaces before the screen reader hears it.
    const QString statusLog = scratch + QStringLiteral("/status.log");
    environment.insert(QStringLiteral("VISTREL_QA_STATUS_LOG"), statusLog);
    desktop.setProcessEnvironment(environment);
    desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Output driver(desktop);
    network.start(desktop, network.desktop, QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                   QStringLiteral(VISTREL_A11Y_DRIVER), QStringLiteral("显示电脑投屏码"),
                   TestSupport::binFolder() + QStringLiteral("/vistrel")});
    ASSERT_TRUE(desktop.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return driver.text.contains(QStringLiteral("pressed\n")); }, 60s))
        << driver.text.toStdString();

    // What a phone camera would see: the screen, with the panel's code on it.
    const QString picture = scratch + QStringLiteral("/screen.png");
    std::optional<DesktopScan::Invitation> invitation;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            QString unreadable;
            invitation = screen.save(picture) ? DesktopScan::Invitation::read(picture, unreadable)
                                              : std::nullopt;
            return invitation.has_value();
        },
        30s));
    EXPECT_EQ(invitation->addresses, QStringList{desktopAddress});
    // The screen reader hears the countdown, whatever second it has reached by now.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return driver.text.contains(QStringLiteral("name: 等待手机扫码 · 0")); }, 20s))
        << driver.text.toStdString();

    QProcess holder;
    Output held(holder);
    if (intruder) {
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        network.start(holder, network.phone, QStringLiteral("/usr/bin/python3"),
                      QStringList{QStringLiteral(VISTREL_HOLD_CONNECTIONS), desktopAddress,
                                  QString::number(invitation->port), QStringLiteral("4")} +
                          intruderAddresses);
        ASSERT_TRUE(holder.waitForStarted());
        // Connections from both addresses are in, and the desktop has begun turning some away.
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                return held.text.contains(QStringLiteral("open ") + intruderAddresses[1]) &&
                       held.text.contains(QStringLiteral("dropped "));
            },
            30s))
            << held.text.toStdString();
    }

    const QString out = scratch + QStringLiteral("/sim");
    QProcess phone;
    phone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Output phoneOutput(phone);
    network.start(phone, network.phone,
                  TestSupport::binFolder() + QStringLiteral("/vistrel-glasses-sim"),
                  {QStringLiteral("--phone"), phoneAddress, QStringLiteral("--out"), out,
                   QStringLiteral("--scan-desktop"), picture});
    ASSERT_TRUE(phone.waitForStarted());
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return phoneOutput.text.contains(QStringLiteral("desktop scan paired")); }, 30s))
        << phoneOutput.text.toStdString();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return readAll(statusLog).contains(QStringLiteral(" 已扫码，正在连接手机…")); }, 20s))
        << readAll(statusLog).toStdString();

    const QStringList expected{QStringLiteral(" start target=127.0.0.1:"),
                               QStringLiteral(" first_frame uptime_ms=")};
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            const QString text = readAll(log);
            return std::all_of(expected.begin(), expected.end(),
                               [&](const QString& line) { return text.contains(line); });
        },
        60s))
        << readAll(log).toStdString() << driver.text.toStdString();
    // The tunnel reached the phone at the address the invitation saw.
    const QString events = readAll(out + QStringLiteral("/events.jsonl"));
    EXPECT_TRUE(events.contains(QStringLiteral("\"event\":\"bridge_secret\"")) &&
                events.contains(QStringLiteral("\"ok\":true")))
        << events.toStdString();

    desktop.closeWriteChannel();
    EXPECT_TRUE(desktop.waitForFinished(30'000));
    EXPECT_EQ(desktop.exitCode(), 0);
    phone.terminate();
    EXPECT_TRUE(phone.waitForFinished(15'000));
    if (intruder) {
        holder.kill();
        holder.waitForFinished(15'000);
    }
}

} // namespace

TEST(DesktopCodeNamespaceTest, ThePhoneScansThePanelAndTheGlassesComeOnline) {
    pairThroughThePanel(false);
}

TEST(DesktopCodeNamespaceTest, SilentConnectionsOfAStrangerDoNotKeepThePhoneOut) {
    pairThroughThePanel(true);
}
