/*
 * Checks how the path of the scrcpy server file is found, against real folders and files in a
 * scratch folder. The first test fixes the list of candidate places that two environment
 * variables, the application folder and the install folders produce. The second passes lists of
 * its own to the lookup and checks which file is picked. The last runs both stages together
 * through the environment. ScopedVariable changes the process-wide environment, so it has to stay
 * alive until the lookup it is meant for has run.
 */
#include "platform/Resources.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Sets an environment variable for one scope; an empty value unsets it.
class ScopedVariable {
public:
    // The old value is read before the new one is set, which the order of the members ensures. The
    // name is kept as a bare pointer, so it has to outlive the object, as the string literals used
    // here do.
    ScopedVariable(const char* name, const QString& value) : name(name), saved(qgetenv(name)) {
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value.toUtf8());
        }
    }
    ~ScopedVariable() {
        // qgetenv gives an empty array both for an unset and for an empty variable, so a variable
        // that was set but empty ends up unset.
        if (saved.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, saved);
        }
    }
    // A copy would restore the variable a second time, possibly after a later scope had changed
    // it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name;
    QByteArray saved;
};

QString makeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A fatal ASSERT needs a function returning void, so a failed open is recorded here and the
    // test goes on.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("server");
    return path;
}

} // namespace

// The places, in order, as the environment makes them.
TEST(ServerLookup, PlacesFollowTheResourcesTheVariableTheAppAndTheInstallFolders) {
    const QString scratch = TestSupport::scratchFolder() + QStringLiteral("/places");
    const QString resources = scratch + QStringLiteral("/resources");
    // The resource place is listed only where this folder exists; the "/absent" folder below is
    // not created, and its case expects no such place.
    QDir().mkpath(resources);
    const QString named = scratch + QStringLiteral("/mine/scrcpy-server");
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/scrcpy-server");
    const QStringList installed{QStringLiteral("/usr/local/share/scrcpy/scrcpy-server"),
                                QStringLiteral("/usr/share/scrcpy/scrcpy-server")};
    struct Case {
        const char* name;
        QString resources;
        QString variable;
        QStringList places;
    };
    const Case cases[] = {
        {"everything", resources, named,
         QStringList{resources + QStringLiteral("/scrcpy/scrcpy-server"), named, beside} +
             installed},
        {"no variable",
         resources,
         {},
         QStringList{resources + QStringLiteral("/scrcpy/scrcpy-server"), beside} + installed},
        {"no resource folder", scratch + QStringLiteral("/absent"), named,
         QStringList{named, beside} + installed},
    };
    for (const Case& c : cases) {
        // Both variables are restored at the end of each pass, so no case sees the values of the
        // one before.
        const ScopedVariable folder("VISTREL_RESOURCES", c.resources);
        const ScopedVariable variable("SCRCPY_SERVER_PATH", c.variable);
        EXPECT_EQ(Resources::scrcpyServer().places, c.places) << c.name;
    }
}

// The first readable file wins; folders, missing and unreadable files are passed over.
TEST(ServerLookup, TheFirstReadableFileOfThePlacesIsFound) {
    const QString scratch = TestSupport::scratchFolder() + QStringLiteral("/found");
    const QString first = scratch + QStringLiteral("/1/scrcpy-server");
    const QString second = makeFile(scratch + QStringLiteral("/2/scrcpy-server"));
    const QString third = makeFile(scratch + QStringLiteral("/3/scrcpy-server"));
    const QString folder = scratch + QStringLiteral("/folder/scrcpy-server");
    QDir().mkpath(folder);
    const QString unreadable = makeFile(scratch + QStringLiteral("/4/scrcpy-server"));
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    const bool permissionsHold = !QFileInfo(unreadable).isReadable(); // root reads anything

    struct Case {
        const char* name;
        QStringList places;
        std::optional<QString> found;
    };
    const Case cases[] = {
        {"first missing", {first, second, third}, second},
        {"first present", {third, second}, third},
        {"a folder of that name", {folder, third}, third},
        {"nothing anywhere", {first, folder}, std::nullopt},
        {"unreadable", {unreadable, third}, permissionsHold ? third : unreadable},
    };
    for (const Case& c : cases) {
        const Resources::ServerLookup lookup = Resources::lookUp(c.places);
        EXPECT_EQ(lookup.found, c.found) << c.name;
        // The places come back unchanged even when nothing was found.
        EXPECT_EQ(lookup.places, c.places) << c.name;
    }
}

// The resource copy, where there is one, is taken before the variable's file.
TEST(ServerLookup, TheResourceCopyComesBeforeTheVariable) {
    const QString scratch = TestSupport::scratchFolder() + QStringLiteral("/order");
    const QString resources = scratch + QStringLiteral("/resources");
    const QString named = makeFile(scratch + QStringLiteral("/mine/scrcpy-server"));
    const ScopedVariable folder("VISTREL_RESOURCES", resources);
    QDir().mkpath(resources);
    const ScopedVariable variable("SCRCPY_SERVER_PATH", named);
    // The resource folder exists by now but holds no copy yet, so the variable's file is found.
    // The next call has the same environment and differs only by the new file, so an answer kept
    // from this call would fail there.
    EXPECT_EQ(Resources::scrcpyServer().found, named);
    const QString bundled = makeFile(resources + QStringLiteral("/scrcpy/scrcpy-server"));
    EXPECT_EQ(Resources::scrcpyServer().found, bundled);
}
