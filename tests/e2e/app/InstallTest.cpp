// The installed app is a relocatable desktop application: installed into one prefix and moved to
// another, it finds its resources beside itself, its desktop entry and AppStream data validate,
// it mirrors the simulated glasses, and it writes nothing into its install folder. Installing and
// packaging work after a build that made only the app (./run's build), and the Debian package's
// control file is well formed.
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs a tool to its end: exit status and merged output.
std::pair<int, QString> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("%1 did not finish").arg(program)};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// Every file of the tree with its size and modification time.
QStringList listing(const QString& root) {
    QStringList entries;
    QDirIterator files(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo info(files.next());
        entries << QStringLiteral("%1 %2 %3")
                       .arg(info.filePath())
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch());
    }
    entries.sort();
    return entries;
}

// Installing rebuilds the packaging files in the build tree: one test at a time does.
std::unique_ptr<QLockFile> lockBuildTree(const QString& built) {
    auto lock = std::make_unique<QLockFile>(built + QStringLiteral("/packaging/test-install.lock"));
    lock->setStaleLockTime(600'000); // a holder that died frees it at once
    lock->lock();
    return lock;
}

// Leaves the build tree as a build of only the app, the simulator and the resources (./run's
// targets) leaves it: without the generated icons, manual page and changelog.
void forgetPackagingFiles(const QString& built) {
    const QString packaging = built + QStringLiteral("/packaging");
    ASSERT_TRUE(QDir(packaging + QStringLiteral("/icons")).removeRecursively());
    for (const QString& name : {QStringLiteral("vistrel.1.gz"), QStringLiteral("changelog.gz")}) {
        QFile::remove(packaging + QLatin1Char('/') + name);
    }
    ASSERT_FALSE(QFile::exists(packaging + QStringLiteral("/vistrel.1.gz")));
}

} // namespace

TEST(InstallTest, TheDebianPackageOfAnAppOnlyBuildHasAWellFormedControlFile) {
    const QString built = QFileInfo(TestSupport::binFolder()).absolutePath();
    const auto lock = lockBuildTree(built);
    forgetPackagingFiles(built);
    const QString out = TestSupport::scratchFolder() + QStringLiteral("/deb");
    const auto [packed, packLog] =
        run(QStringLiteral("cpack"),
            {QStringLiteral("--config"), built + QStringLiteral("/CPackConfig.cmake"),
             QStringLiteral("-B"), out});
    ASSERT_EQ(packed, 0) << packLog.toStdString();
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << packLog.toStdString();
    const QString deb = out + QLatin1Char('/') + debs.first();

    const auto [listed, contents] =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
    ASSERT_EQ(listed, 0) << contents.toStdString();
    for (const char* file :
         {"./usr/share/icons/hicolor/48x48/apps/com.qorvi.Vistrel.png",
          "./usr/share/man/man1/vistrel.1.gz", "./usr/share/doc/vistrel/changelog.gz"}) {
        EXPECT_TRUE(contents.contains(QString::fromLatin1(file))) << file;
    }
    const auto [read, description] =
        run(QStringLiteral("dpkg-deb"),
            {QStringLiteral("--field"), deb, QStringLiteral("Description")});
    ASSERT_EQ(read, 0) << description.toStdString();
    // The synopsis, then the extended description: every line one space and then text (Debian
    // policy 5.6.13); a list separator or an indented line would be shown as written.
    const QStringList lines = description.trimmed().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2) << description.toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("desktop companion for display AI glasses"));
    static const QRegularExpression continuation(QStringLiteral("^ [^ ;.].*[^ ]$"));
    for (const QString& line : lines.mid(1)) {
        EXPECT_TRUE(continuation.match(line).hasMatch()) << '"' << line.toStdString() << '"';
    }
    EXPECT_TRUE(description.simplified().contains(QStringLiteral("debug bridge through")))
        << description.toStdString();
}

TEST(InstallTest, AMovedInstallValidatesAndMirrorsTheGlassesWithoutWritingIntoItself) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
    }
    const QString scratch = TestSupport::scratchFolder();
    const QString built = QFileInfo(TestSupport::binFolder()).absolutePath();
    const QString first = scratch + QStringLiteral("/install-a");
    const QString moved = scratch + QStringLiteral("/elsewhere/install-b");
    const auto lock = lockBuildTree(built);
    forgetPackagingFiles(built);
    const auto [installed, installLog] =
        run(QStringLiteral("cmake"),
            {QStringLiteral("--install"), built, QStringLiteral("--prefix"), first});
    ASSERT_EQ(installed, 0) << installLog.toStdString();
    ASSERT_TRUE(QDir().mkpath(scratch + QStringLiteral("/elsewhere")));
    ASSERT_TRUE(QDir().rename(first, moved));

    const QString desktop = moved + QStringLiteral("/share/applications/com.qorvi.Vistrel.desktop");
    const QString metainfo =
        moved + QStringLiteral("/share/metainfo/com.qorvi.Vistrel.metainfo.xml");
    for (const QString& icon : {QStringLiteral("scalable/apps/com.qorvi.Vistrel.svg"),
                                QStringLiteral("48x48/apps/com.qorvi.Vistrel.png"),
                                QStringLiteral("256x256/apps/com.qorvi.Vistrel.png")}) {
        EXPECT_TRUE(QFile::exists(moved + QStringLiteral("/share/icons/hicolor/") + icon))
            << icon.toStdString();
    }
    EXPECT_TRUE(QFile::exists(moved + QStringLiteral("/share/man/man1/vistrel.1.gz")));
    const auto [desktopValid, desktopLog] = run(QStringLiteral("desktop-file-validate"), {desktop});
    EXPECT_EQ(desktopValid, 0) << desktopLog.toStdString();
    const auto [metainfoValid, metainfoLog] =
        run(QStringLiteral("appstreamcli"),
            {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    EXPECT_EQ(metainfoValid, 0) << metainfoLog.toStdString();

    SimulatorProcess simulator;
    ASSERT_TRUE(simulator.start(scratch + QStringLiteral("/sim")));

    const QStringList before = listing(moved);
    VistrelProcess app;
    app.program = moved + QStringLiteral("/bin/vistrel");
    // Nothing points the installed app at the build tree.
    app.unset << QStringLiteral("VISTREL_RESOURCES") << QStringLiteral("VISTREL_BIN");
    app.pairWith(simulator.pairingImage());
    ASSERT_TRUE(app.start());
    EXPECT_TRUE(app.previewShows({QStringLiteral(" first_frame uptime_ms=")}, 60s))
        << app.previewLog().toStdString();

    ASSERT_TRUE(app.quit(SIGTERM));
    EXPECT_EQ(app.process.exitCode(), 0);
    simulator.stop();
    EXPECT_EQ(listing(moved), before);
}
