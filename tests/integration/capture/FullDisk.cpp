/*
 * Gives a test a full disk by running it a second time in a child process. In the parent inside()
 * is false, and runInside() starts the same program under unshare with a marker in its
 * environment. The child finds the marker, so the test body goes on to mountOver(), which mounts
 * and fills the tmpfs. The parent then turns the child's exit code and printed summary into its
 * own result.
 */
#include "FullDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace FullDisk {

namespace {

constexpr const char* marker = "VISTREL_FULL_DISK_CHILD";

} // namespace

bool inside() {
    return qEnvironmentVariableIsSet(marker);
}

void runInside() {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace and a tmpfs need root";
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // For a parameterised test both names include the instance, as in Pictures/Suite.Test/small,
    // so the filter picks that one parameter.
    const QString name =
        QString::fromLatin1(test->test_suite_name()) + QLatin1Char('.') + test->name();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(marker), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Private propagation keeps the child's mounts from showing up outside its namespace. unshare
    // replaces itself with the test program, so the exit code is the program's own.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                 QStringLiteral("private"), QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=") + name});
    ASSERT_TRUE(child.waitForStarted(10'000)) << child.errorString().toStdString();
    // The child's own test has its own time-outs; this only bounds a hung child.
    child.waitForFinished(170'000);
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // gtest exits with 0 for a skipped test too, so a skip can be told only from the output.
    if (output.contains(QStringLiteral("[  SKIPPED ] 1 test"))) {
        GTEST_SKIP() << output.toStdString();
    }
    // Not a filter that matched nothing.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
}

bool mountOver(const QString& folder, int kilobytes) {
    // Outside the child the tmpfs would cover a folder that other processes see.
    if (!inside() || !QDir().mkpath(folder) ||
        QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=%1k").arg(kilobytes), QStringLiteral("tmpfs"),
                           folder}) != 0) {
        return false;
    }
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(filler));
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) {
        return false;
    }
    const QByteArray block(4096, '\0');
    ssize_t written = 0;
    // A short write still counts as progress, and the loop ends when nothing more fits. The
    // default 128 KiB takes 32 blocks of 4096 bytes at most.
    while ((written = ::write(descriptor, block.constData(), block.size())) > 0) {
    }
    // errno is read before close(), which may change it; an error other than a full disk gives
    // false.
    const bool full = written < 0 && errno == ENOSPC;
    ::close(descriptor);
    return full;
}

} // namespace FullDisk
