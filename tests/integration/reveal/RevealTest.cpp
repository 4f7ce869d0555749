// Reveal in the file manager against a stand-in org.freedesktop.FileManager1 on a private bus.
#include "platform/FileReveal.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

// What a file manager receives: ShowItems(as uris, s startup id).
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// Where the fallback would open a folder.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Shared setup for the three outcomes of a reveal: a file manager answers on the bus, the folder
// is opened instead, or neither works. The tests register the bus name themselves, so without a
// session bus they are skipped.
class RevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "run under dbus-run-session (ctest does)";
        }
        // The space, the # and the Chinese characters make the file's URI differ from its plain
        // path; left unescaped, the # would start a URL fragment and cut the name short.
        path = TestSupport::scratchFolder() + QStringLiteral("/Tavik Screen #1 眼镜.png");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // URL handlers are process-wide and call the slot by its name. TearDown removes this one
        // while the catcher still exists.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QString path;
    UrlCatcher catcher;
};

TEST_F(RevealTest, TheFileManagerIsAskedToShowTheFileByItsUri) {
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin"));
    ASSERT_TRUE(bus.isConnected());
    FileManagerStandIn standIn;
    // The object is exported before the name is claimed, so whoever sees the service can already
    // call it.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    FileReveal::reveal(path);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !standIn.shown.isEmpty(); }, 10s));
    EXPECT_EQ(standIn.shown, QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
    // Spells out the escapes independently of QUrl: space is %20, # is %23 and 眼 is the three
    // UTF-8 bytes %E7%9C%BC.
    EXPECT_TRUE(standIn.shown[0].contains(QStringLiteral("Tavik%20Screen%20%231%20%E7%9C%BC")));
    // Answered: a window for a folder opened besides, which must not come.
    TestSupport::waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(catcher.opened.isEmpty());

    // The local variable still refers to the connection, so dropping its name alone would not
    // close it. Releasing the service explicitly leaves the name free, as the next test requires.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
}

TEST_F(RevealTest, WithoutAFileManagerTheFolderIsOpened) {
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.FileManager1")));
    bool failed = false;
    FileReveal::reveal(path, [&] { failed = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !catcher.opened.isEmpty(); }, 10s));
    // The fallback gets the folder holding the file, not the file itself, and counts as success,
    // so the failure callback stays silent.
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(TestSupport::scratchFolder())});
    EXPECT_FALSE(failed);
}

TEST_F(RevealTest, WithNeitherAFileManagerNorAFolderHandlerItSaysSo) {
    // The offscreen platform has no handler for folders of its own.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    bool failed = false;
    FileReveal::reveal(path, [&] { failed = true; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return failed; }, 10s));
}

#include "RevealTest.moc"
