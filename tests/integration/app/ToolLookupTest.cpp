/*
 * Checks the order in which ToolDiscovery::find searches for a tool by placing executables of the
 * same name in one location after another. Each new file goes somewhere that ranks higher than the
 * last, so a changed answer shows which location won. PATH and VISTREL_RESOURCES belong to the
 * whole process, so the test saves both first and puts them back at the end.
 */
#include "services/ToolDiscovery.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QString makeTool(const QString& folder, const QString& name) {
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// A tool is looked up in the resources first, then on PATH, then in the usual install folders.
TEST(ToolLookup, ResourcesThenPathThenTheUsualFolders) {
    const QString scratch = TestSupport::scratchFolder() + QStringLiteral("/tool-lookup");
    const QString resources = scratch + QStringLiteral("/resources");
    const QString onPath = scratch + QStringLiteral("/elsewhere/bin");
    const QString name = QStringLiteral("vistrel-lookup-tool");
    QDir().mkpath(resources);
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedResources = qgetenv("VISTREL_RESOURCES");
    qputenv("VISTREL_RESOURCES", resources.toUtf8());
    qputenv("PATH", onPath.toUtf8() + ':' + savedPath);

    EXPECT_EQ(ToolDiscovery::find(name), std::nullopt);
    const QString found = makeTool(onPath, name);
    EXPECT_EQ(ToolDiscovery::find(name), found);
    // The copy on PATH stays in place, so this shows that the resources win, not merely that they
    // are searched.
    const QString bundled = makeTool(resources + QStringLiteral("/scrcpy"), name);
    EXPECT_EQ(ToolDiscovery::find(name), bundled);
    // Not on PATH at all: the distribution's folder still has it.
    qputenv("PATH", onPath.toUtf8());
    EXPECT_EQ(ToolDiscovery::find(QStringLiteral("sh")), QStringLiteral("/usr/bin/sh"));

    qputenv("PATH", savedPath);
    // qgetenv gives an empty array for an unset variable and for an empty one, so either ends up
    // unset here.
    if (savedResources.isEmpty()) {
        qunsetenv("VISTREL_RESOURCES");
    } else {
        qputenv("VISTREL_RESOURCES", savedResources);
    }
}
