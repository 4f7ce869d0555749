#include "server/ServerLeftovers.h"
#include "platform/StateFile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

const QString stateName = QStringLiteral("server-files.json");

QStringList rememberedFor(const QString& glasses) {
    QStringList paths;
    for (const QJsonValue& value : StateFile::read(stateName).value(glasses).toArray()) {
        paths << value.toString();
    }
    return paths;
}

// Runs a clean for `target` and returns what it asked to remove.
QStringList cleaned(const QString& target, bool succeeds) {
    QStringList asked;
    ServerLeftovers::clean(target, [&](const QStringList& stale) {
        asked = stale;
        return succeeds;
    });
    return asked;
}

} // namespace

// Files of the screen, the camera and the sound count, and so do those of the name an earlier
// version of the app gave its video servers ("qorvi-mac-"), so that the glasses lose those too.
TEST(ServerLeftovers, OnlyTheAppsOwnServerFileNamesCount) {
    const std::pair<const char*, bool> cases[] = {
        {"/data/local/tmp/qorvi-screen-0123abcd.jar", true},
        {"/data/local/tmp/qorvi-camera-00000001.jar", true},
        {"/data/local/tmp/qorvi-audio-7fffffff.jar", true},
        {"/data/local/tmp/qorvi-mac-0123abcd.jar", true},
        {"/data/local/tmp/qorvi-phone-0123abcd.jar", false},
        {"/data/local/tmp/qorvi--0123abcd.jar", false},
        {"/data/local/tmp/qorvi-screen-0123abcd.jar.bak", false},
        {"/data/local/tmp/qorvi-mac-0123ABCD.jar", false},
        {"/data/local/tmp/qorvi-mac-0123abc.jar", false},
        {"/data/local/tmp/qorvi-mac-0123abcd.jar; reboot", false},
        {"/data/local/tmp/qorvi-mac-0123abcd.jar /sdcard/DCIM", false},
        {"/data/local/tmp/../../system/qorvi-mac-0123abcd.jar", false},
        {"/sdcard/qorvi-mac-0123abcd.jar", false},
        {"/data/local/tmp/*", false},
        {"", false},
    };
    for (const auto& [path, own] : cases) {
        EXPECT_EQ(ServerLeftovers::isServerFile(QString::fromUtf8(path)), own) << path;
    }
}

// What a killed run left in the state file, as the next run finds it: its own file names are
// removed from the glasses they were left on, once, and forgotten; anything else in the file is
// never handed to the glasses and is dropped.
TEST(ServerLeftovers, AnEarlierRunsFilesAreRemovedFromTheirGlassesOnlyAndThenForgotten) {
    // Left by an earlier version of the app, under its old name.
    const QString left = QStringLiteral("/data/local/tmp/qorvi-mac-00000001.jar");
    const QString leftAudio = QStringLiteral("/data/local/tmp/qorvi-audio-00000002.jar");
    const QString elsewhere = QStringLiteral("/data/local/tmp/qorvi-camera-00000003.jar");
    ASSERT_TRUE(StateFile::write(stateName,
                                 {{QStringLiteral("10.0.0.5"),
                                   QJsonArray{left, QStringLiteral("/data/local/tmp/x.jar; reboot"),
                                              leftAudio, QStringLiteral("/system/bin/sh")}},
                                  {QStringLiteral("10.0.0.9"), QJsonArray{elsewhere}}}));
    ServerLeftovers::identify(QStringLiteral("127.0.0.1:41000"), QStringLiteral("10.0.0.5"));

    // The glasses did not answer the removal: nothing is forgotten, and it is asked again.
    EXPECT_EQ(cleaned(QStringLiteral("127.0.0.1:41000"), false), (QStringList{left, leftAudio}));
    EXPECT_EQ(cleaned(QStringLiteral("127.0.0.1:41000"), true), (QStringList{left, leftAudio}));
    EXPECT_EQ(cleaned(QStringLiteral("127.0.0.1:41000"), true), QStringList{});
    EXPECT_EQ(rememberedFor(QStringLiteral("10.0.0.5")), QStringList{});
    EXPECT_EQ(rememberedFor(QStringLiteral("10.0.0.9")), QStringList{elsewhere});

    // A later session to the other glasses, on another port, removes theirs.
    ServerLeftovers::identify(QStringLiteral("127.0.0.1:42000"), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(cleaned(QStringLiteral("127.0.0.1:42000"), true), QStringList{elsewhere});
    EXPECT_TRUE(StateFile::read(stateName).isEmpty());
}

// A file is remembered from before its push until its stream removed it; while its stream runs,
// a second stream to the same glasses leaves it alone, and a failed removal keeps it for later.
TEST(ServerLeftovers, AStreamsFileIsKeptUntilRemovedAndNeverTakenWhileItRuns) {
    const QString target = QStringLiteral("127.0.0.1:43000");
    ServerLeftovers::identify(target, QStringLiteral("10.0.0.7"));
    const QString screen = QStringLiteral("/data/local/tmp/qorvi-screen-0000000a.jar");
    const QString camera = QStringLiteral("/data/local/tmp/qorvi-camera-0000000b.jar");
    ServerLeftovers::pushed(target, screen);
    EXPECT_EQ(rememberedFor(QStringLiteral("10.0.0.7")), QStringList{screen});
    ServerLeftovers::pushed(target, camera);
    EXPECT_EQ(cleaned(target, true), QStringList{});

    ServerLeftovers::released(target, camera, true);
    ServerLeftovers::released(target, screen, false);
    EXPECT_EQ(rememberedFor(QStringLiteral("10.0.0.7")), QStringList{screen});
    EXPECT_EQ(cleaned(target, true), QStringList{screen});
    EXPECT_EQ(rememberedFor(QStringLiteral("10.0.0.7")), QStringList{});
}
