// Files dropped for the glasses, sent by the real adb to the simulated glasses' daemon.
#include "transfer/GlassesFileDrop.h"
#include "adb/AdbDaemon.h"
#include "services/ProjectionLanguage.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QUuid>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using TestSupport::adb;

namespace {

// Uninitialized storage avoids filling the array twice, so the generator has to write what the
// callers compare. Content differs on each run; a test therefore keeps the array and compares the
// received file with it rather than with a constant.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + size));
    return bytes;
}

// An APK is a ZIP archive, and these four bytes are the signature a ZIP file opens with. The
// simulated package manager accepts such content and refuses plain random bytes as no APK. The
// size includes the signature, so it must be at least 4.
QByteArray package(qsizetype size) {
    return QByteArray("PK\x03\x04", 4) + randomBytes(size - 4);
}

// Every file under a folder, hidden ones too, relative to it and sorted.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << QDir(folder).relativeFilePath(it.next());
    }
    files.sort();
    return files;
}

// A file that cannot be opened reads as empty, so a missing file fails a comparison with non-empty
// content instead of stopping the test.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One call of a drop handler. Starts and outcomes share one list, so their relative order can be
// checked as well as their texts.
struct Report {
    QString notice;
    std::optional<bool> succeeded; // none for a start
};

// Each test gets its own folder tree with a sandbox that plays the glasses' storage, an event log
// written by the daemon and a desktop folder holding the files to drop. A test calls start()
// first, since the daemon and the drop target do not exist before it, then drops files and checks
// three things against each other: the reports, the stored files and the logged events.
class GlassesFileDropTest : public ::testing::Test {
protected:
    // The random UUID keeps a run from finding files of another one. The other paths are built
    // from root, which therefore has to stay the first of these members.
    GlassesFileDropTest()
        : root(TestSupport::scratchFolder() + QStringLiteral("/drop-") +
               QUuid::createUuid().toString(QUuid::WithoutBraces)),
          sandbox(root + QStringLiteral("/sandbox")),
          events(root + QStringLiteral("/events.jsonl")), local(root + QStringLiteral("/desktop")) {
        // Creates root as well, being its parent.
        QDir().mkpath(local);
    }

    // The drop target goes first because its handlers write to reports. Reports is declared after
    // it and would otherwise be destroyed before it. The disconnect comes while the daemon still
    // exists, and adb's server, which outlives a test, then keeps no entry for this serial.
    ~GlassesFileDropTest() override {
        drop.reset();
        if (daemon) {
            adb({QStringLiteral("disconnect"), serial});
        }
    }

    // The glasses online to adb with these storage faults, and a drop target for them.
    void start(AdbDaemon::Options options) {
        daemon = std::make_unique<AdbDaemon>(std::move(options));
        ASSERT_TRUE(daemon->start());
        // The port is known only once the daemon has started, and adb names a network device by
        // its address and port.
        serial = QStringLiteral("127.0.0.1:%1").arg(daemon->port());
        // Waits up to 20 s until adb sees the device online, so that a failure later on belongs to
        // the drop and not to the connection.
        const auto offline = TestSupport::adbOnlineFailure(serial, 20s);
        ASSERT_FALSE(offline) << offline->toStdString();
        drop = std::make_unique<GlassesFileDrop>(
            QStringLiteral("adb"), serial,
            GlassesFileDrop::Handlers{.started =
                                          [this](const QString& notice) {
                                              // The empty optional marks a start; outcomes()
                                              // filters on it.
                                              reports.push_back({notice, {}});
                                          },
                                      .finished =
                                          [this](const QString& notice, bool succeeded) {
                                              reports.push_back({notice, succeeded});
                                          }});
    }
    // Storage without faults: no size limit and no stall is set.
    void start() { start({.sandbox = sandbox, .events = events}); }

    // The name may contain a subfolder, as in "other/report.pdf", but that folder must exist
    // already. The file is closed on return, which flushes the content before anything reads it.
    QString write(const QString& name, const QByteArray& content) {
        const QString path = local + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(content);
        return path;
    }

    // Keeps the order of arrival, so the outcomes line up with the dropped paths.
    std::vector<Report> outcomes() const {
        std::vector<Report> done;
        std::copy_if(reports.begin(), reports.end(), std::back_inserter(done),
                     [](const Report& r) { return r.succeeded.has_value(); });
        return done;
    }

    // Drops the files and waits for as many outcomes.
    std::vector<Report> send(const QStringList& paths) {
        // Earlier outcomes stay in reports, so only those after this count belong to the present
        // drop. With 2 outcomes before and 3 paths, it waits for 5 and returns the last 3.
        const std::size_t before = outcomes().size();
        drop->drop(paths);
        // A timeout is recorded but does not end the test, and the result is then shorter than the
        // paths. Callers assert its size before they index into it.
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return outcomes().size() >= before + paths.size(); }, 120s));
        const std::vector<Report> all = outcomes();
        return {all.begin() + std::ptrdiff_t(before), all.end()};
    }

    // Goes back to the log file on each call, which lets a waiting loop poll it while the daemon
    // is still appending.
    std::vector<QJsonObject> logged(const QString& event) const {
        return TestSupport::eventsNamed(root + QStringLiteral("/events.jsonl"), event);
    }

    QString root;
    GlassesSandbox sandbox;
    EventsLog events;
    QString local;
    std::unique_ptr<AdbDaemon> daemon;
    QString serial;
    std::unique_ptr<GlassesFileDrop> drop;
    // No lock guards this list, so the handlers must run on the thread that runs the test.
    std::vector<Report> reports;
};

// A package goes to the package manager instead of the Download folder, and its refusal is quoted
// in the notice. The good package comes first and the bad one second, so the indexes below follow
// that order.
TEST_F(GlassesFileDropTest, InstallsPackagesAndNamesThePackageManagersRefusal) {
    start();
    const QByteArray app = package(700 * 1024);
    const QString good = write(QStringLiteral("app.apk"), app);
    // The upper-case extension must still count as a package. The content lacks the ZIP signature,
    // so the refusal comes from the glasses and not from a check of the name.
    const QString bad = write(QStringLiteral("Broken.APK"), randomBytes(1000));

    const std::vector<Report> done = send({good, bad});
    ASSERT_EQ(done.size(), 2u);
    EXPECT_TRUE(*done[0].succeeded);
    EXPECT_EQ(done[0].notice, QStringLiteral("已安装 app.apk"));
    EXPECT_FALSE(*done[1].succeeded);
    EXPECT_TRUE(done[1].notice.startsWith(QStringLiteral("未能安装 Broken.APK：Failure "
                                                         "[INSTALL_PARSE_FAILED_NOT_APK")))
        << done[1].notice.toStdString();
    // In order, each start before its outcome.
    ASSERT_EQ(reports.size(), 4u);
    // The four reports are start, outcome, start, outcome, so the starts sit at 0 and 2.
    EXPECT_EQ(reports[0].notice, QStringLiteral("正在安装 app.apk…"));
    EXPECT_EQ(reports[2].notice, QStringLiteral("正在安装 Broken.APK…"));

    // The refused package is logged too, which is why two events are expected for one success.
    const auto installs = logged(QStringLiteral("install"));
    ASSERT_EQ(installs.size(), 2u);
    // The byte count shows that the whole package arrived, not just enough of it to be accepted.
    EXPECT_EQ(installs[0].value(QStringLiteral("bytes")).toInteger(), app.size());
    EXPECT_EQ(installs[0].value(QStringLiteral("result")).toString(), QStringLiteral("Success"));
    // The -r flag lets the package manager replace an app that is already installed.
    EXPECT_EQ(installs[0].value(QStringLiteral("flags")).toArray(),
              QJsonArray({QStringLiteral("-r")}));
    // Streamed to the package manager: nothing was stored on the way.
    EXPECT_TRUE(filesUnder(sandbox.files()).isEmpty());
    EXPECT_TRUE(filesUnder(sandbox.downloads()).isEmpty());
}

TEST_F(GlassesFileDropTest, PushedFilesArriveWholeUnderExactlyTheirNames) {
    start();
    // Quotes, a command substitution, a back-quoted command and a ; that would run commands of
    // their own if the name reached the shell unquoted.
    const QString awkward =
        QStringLiteral("it's a \"test\" $(touch pwned) `rm -f x`; echo & ok 眼镜.txt");
    // adb sends file data in chunks of at most 64 KiB. 3 MiB is exactly 48 of them, so the extra
    // 17 bytes force a short last chunk, where a mistake in the length would show.
    const QByteArray big = randomBytes(3 * 1024 * 1024 + 17);
    const QByteArray small = "hello glasses\n";
    const QString bigPath = write(QStringLiteral("video clip.mp4"), big);
    const QString awkwardPath = write(awkward, small);

    const std::vector<Report> done = send({bigPath, awkwardPath});
    ASSERT_EQ(done.size(), 2u);
    EXPECT_TRUE(*done[0].succeeded) << done[0].notice.toStdString();
    EXPECT_TRUE(*done[1].succeeded) << done[1].notice.toStdString();
    EXPECT_EQ(done[1].notice, QStringLiteral("已传送到 Download · ") + awkward);
    EXPECT_EQ(reports[0].notice, QStringLiteral("正在传送 video clip.mp4…"));

    // The list is sorted, hence "it's" before "video", although the video was dropped first.
    // Hidden files are listed too, so a temporary left behind would fail this.
    EXPECT_EQ(filesUnder(sandbox.downloads()), (QStringList{awkward, "video clip.mp4"}));
    EXPECT_EQ(contentOf(sandbox.downloads() + QStringLiteral("/video clip.mp4")), big);
    EXPECT_EQ(contentOf(sandbox.downloads() + QLatin1Char('/') + awkward), small);
    EXPECT_TRUE(filesUnder(sandbox.files()).isEmpty());
    // Nothing ran but the moves, each of the temporary to its name, and every shell line parsed.
    const auto moves = logged(QStringLiteral("shell_mv"));
    ASSERT_EQ(moves.size(), 2u);
    // Index 1 is the awkward name, dropped second. The log holds the name as the shell understood
    // it, so equality here proves that the quoting survived the shell's parsing. The content gets
    // its final name only through this move.
    EXPECT_EQ(moves[1].value(QStringLiteral("from")).toString(),
              QStringLiteral("/sdcard/Download/.") + awkward + QStringLiteral(".vistrel-part"));
    EXPECT_EQ(moves[1].value(QStringLiteral("to")).toString(),
              QStringLiteral("/sdcard/Download/") + awkward);
    for (const QJsonObject& shell : logged(QStringLiteral("shell"))) {
        EXPECT_EQ(shell.value(QStringLiteral("status")).toInt(), 0)
            << shell.value(QStringLiteral("command")).toString().toStdString();
    }
    const auto pushes = logged(QStringLiteral("push"));
    ASSERT_EQ(pushes.size(), 2u);
    // The first push carries all 3,145,745 bytes of the video.
    EXPECT_EQ(pushes[0].value(QStringLiteral("bytes")).toInteger(), big.size());
}

// Name clashes are settled by numbering, both with a file the wearer already had and with one sent
// a moment earlier in the same drop.
TEST_F(GlassesFileDropTest, AnExistingNameOnTheGlassesIsKept) {
    start();
    QFile mine(sandbox.downloads() + QStringLiteral("/report.pdf"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("the wearer's own report");
    // Closing flushes the content, so the file is complete before the drop looks at the folder.
    mine.close();
    const QString first = write(QStringLiteral("report.pdf"), "first");
    // Two files of the same name need two folders on the desktop side; only the last part of the
    // path counts on the glasses.
    QDir().mkpath(local + QStringLiteral("/other"));
    const QString second = write(QStringLiteral("other/report.pdf"), "second");

    const std::vector<Report> done = send({first, second});
    ASSERT_EQ(done.size(), 2u);
    // The number goes before the extension and starts at 2. The first file finds report.pdf taken
    // and becomes (2); the second finds both taken and becomes (3).
    EXPECT_EQ(done[0].notice, QStringLiteral("已传送到 Download · report (2).pdf"));
    EXPECT_EQ(done[1].notice, QStringLiteral("已传送到 Download · report (3).pdf"));
    EXPECT_EQ(contentOf(sandbox.downloads() + QStringLiteral("/report.pdf")),
              QByteArray("the wearer's own report"));
    EXPECT_EQ(contentOf(sandbox.downloads() + QStringLiteral("/report (2).pdf")), "first");
    EXPECT_EQ(contentOf(sandbox.downloads() + QStringLiteral("/report (3).pdf")), "second");
    // The wearer's file plus the two sent ones; a leftover temporary would make it four.
    EXPECT_EQ(filesUnder(sandbox.downloads()).size(), 3);
}

TEST_F(GlassesFileDropTest, AFailureNamesTheFileAndTheReasonAndLeavesNothing) {
    // A storage that takes no file of 1 MiB or more.
    start({.storageLimitBytes = 1024 * 1024, .sandbox = sandbox, .events = events});
    QDir().mkpath(local + QStringLiteral("/photos"));
    // One dropped path, the whole notice it must produce, and whether adb has to be started to
    // find out.
    struct Case {
        QString path;
        QString notice;
        bool runsAdb;
    };
    // The first three are refused on the desktop with a localized reason: a missing file, a
    // folder, and a name with a line break, which the notice shows as U+FFFD. The last two are 2
    // MiB against a limit of 1 MiB, so the glasses refuse them and their own words are quoted. The
    // package has a proper signature, so it fails for lack of space and not for its format.
    const Case cases[] = {
        {local + QStringLiteral("/gone.txt"),
         QStringLiteral("未能传送 gone.txt：") + localized(QStringLiteral("找不到这个文件")),
         false},
        {local + QStringLiteral("/photos"),
         QStringLiteral("未能传送 photos：") + localized(QStringLiteral("文件夹不能传送")), false},
        {write(QStringLiteral("two\nlines.txt"), "x"),
         QStringLiteral("未能传送 two\uFFFDlines.txt：") +
             localized(QStringLiteral("文件名含有换行或控制字符")),
         false},
        {write(QStringLiteral("huge.bin"), randomBytes(2 * 1024 * 1024)),
         QStringLiteral("未能传送 huge.bin：No space left on device"), true},
        {write(QStringLiteral("huge.apk"), package(2 * 1024 * 1024)),
         QStringLiteral("未能安装 huge.apk：Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The log grows over all the cases, so only an increase tells whether this case opened a
        // stream to the glasses.
        const std::size_t streams = logged(QStringLiteral("stream")).size();
        const std::vector<Report> done = send({c.path});
        ASSERT_EQ(done.size(), 1u);
        EXPECT_FALSE(*done[0].succeeded);
        EXPECT_EQ(done[0].notice.toStdString(), c.notice.toStdString());
        EXPECT_EQ(logged(QStringLiteral("stream")).size() > streams, c.runsAdb);
        // Checked after each case, so a leftover is blamed on the case that made it.
        EXPECT_TRUE(filesUnder(sandbox.downloads()).isEmpty())
            << filesUnder(sandbox.downloads()).join(", ").toStdString();
    }
    // No move ran, so none of the incomplete files was ever given its final name.
    EXPECT_TRUE(logged(QStringLiteral("shell_mv")).empty());
}

TEST_F(GlassesFileDropTest, StopDuringAPushKillsItLeavesNothingAndReportsNothing) {
    // A push that hangs after its first 256 KiB, as over a stuck network.
    start({.stallPushAfterBytes = 256 * 1024, .sandbox = sandbox, .events = events});
    // Eight times the stall point, so the push cannot finish by itself before the stop.
    const QString big = write(QStringLiteral("film.mkv"), randomBytes(2 * 1024 * 1024));
    const QString next = write(QStringLiteral("next.txt"), "waiting");
    // Called directly because send() would wait for outcomes that must not come here. The second
    // file stays queued behind the stalled one.
    drop->drop({big, next});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !logged(QStringLiteral("push_stalled")).empty(); }, 60s));
    // Looks for a live adb child running a push. A killed process remains as a zombie until it is
    // reaped and must not count as running.
    const auto pushing = [] {
        const auto children = TestSupport::childProcesses();
        return std::any_of(children.begin(), children.end(), [](const auto& child) {
            return !child.zombie && child.commandLine.contains(QStringLiteral(" push "));
        });
    };
    // Shows that the check can find the push; without this, its negative answer after the stop
    // would prove nothing.
    EXPECT_TRUE(pushing());

    bool done = false;
    // Stopping is asynchronous. The callback marks its end, and the checks below are valid only
    // after that.
    drop->stop([&] { done = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }, 60s));
    EXPECT_FALSE(pushing());
    // The glasses dropped the cut push; the worker asked them to remove the temporary anyway.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return filesUnder(sandbox.downloads()).isEmpty(); }))
        << filesUnder(sandbox.downloads()).join(", ").toStdString();
    const auto shells = logged(QStringLiteral("shell"));
    ASSERT_FALSE(shells.empty());
    // The clean-up is the last shell command of all, so nothing was started after it. The quotes
    // keep the shell from interpreting the file name.
    EXPECT_EQ(shells.back().value(QStringLiteral("command")).toString(),
              QStringLiteral("rm -f '/sdcard/Download/.film.mkv.vistrel-part'"));
    EXPECT_TRUE(logged(QStringLiteral("shell_mv")).empty());

    // Whatever the worker posted came before `done`: only the first file's start was reported.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].notice, QStringLiteral("正在传送 film.mkv…"));
    // The cut push is not logged as a push, and the waiting file was never sent.
    EXPECT_EQ(logged(QStringLiteral("push")).size(), 0u);
}

} // namespace
