// The default pairing end to end, with the desktop and the phone on a network of their own: two
// network namespaces made here, joined by a veth pair whose desktop end is named like a wired
// card. The built app runs in one (driven through its accessibility tree, the X display reached
// through its socket file), the simulator in the other; nothing uses this machine's interfaces.
#include "bridge/DesktopScan.h"
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"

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
    VistrelProcess desktop(scratch);
    desktop.launcher = {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                        network.desktop};
    // The interface speaks its source language, Chinese, whatever this machine's locale.
    desktop.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
    desktop.environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
    ASSERT_TRUE(desktop.startDriven(QStringLiteral("显示电脑投屏码")));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return desktop.said().contains(QStringLiteral("pressed\n")); }, 60s))
        << desktop.said().toStdString();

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
        [&] { return desktop.said().contains(QStringLiteral("name: 等待手机扫码 · 0")); }, 20s))
        << desktop.said().toStdString();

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

    SimulatorProcess phone;
    phone.launcher = {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                      network.phone};
    ASSERT_TRUE(phone.start(scratch + QStringLiteral("/sim"),
                            {QStringLiteral("--scan-desktop"), picture}, phoneAddress));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return phone.output().contains(QStringLiteral("desktop scan paired")); }, 30s))
        << phone.output().toStdString();
    // The status log holds every status text, even one that the next replaces before the screen
    // reader hears it.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return TestSupport::readText(desktop.statusLogPath)
                .contains(QStringLiteral(" 已扫码，正在连接手机…"));
        },
        20s))
        << TestSupport::readText(desktop.statusLogPath).toStdString();

    const QStringList expected{QStringLiteral(" start target=127.0.0.1:"),
                               QStringLiteral(" first_frame uptime_ms=")};
    EXPECT_TRUE(desktop.previewShows(expected, 60s))
        << desktop.previewLog().toStdString() << desktop.said().toStdString();
    // The tunnel reached the phone at the address the invitation saw.
    const QString events = phone.events();
    EXPECT_TRUE(events.contains(QStringLiteral("\"event\":\"bridge_secret\"")) &&
                events.contains(QStringLiteral("\"ok\":true")))
        << events.toStdString();

    EXPECT_TRUE(desktop.release());
    phone.stop();
    EXPECT_FALSE(phone.running());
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
