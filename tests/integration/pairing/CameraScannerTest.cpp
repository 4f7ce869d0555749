// The camera scanner with real pictures through the camera seam: a phone's code held up in a
// noisy, tilted camera picture, the browser code's hint, the single ending, Escape, the failures,
// and the real machine without a camera.
#include "pairing/dialogs/CameraScanner.h"
#include "bridge/PairingPayload.h"
#include "camera/CameraImage.h"
#include "services/ProjectionLanguage.h"
#include "support/CameraFeed.h"
#include "support/Photos.h"
#include "support/TestSupport.h"

#include <QDialog>
#include <QLabel>
#include <QRandomGenerator>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// The scanner's lines in the log, as journald would receive them.
class CameraLog {
public:
    // Replaces Qt's message handler for the whole process. The handler is a static function that
    // finds its object through `instance`, so just one CameraLog may exist at a time.
    CameraLog() {
        instance = this;
        previous = qInstallMessageHandler(&CameraLog::handle);
    }
    ~CameraLog() {
        // The old handler goes back in before the pointer is cleared, so new messages no longer
        // come here by then.
        qInstallMessageHandler(previous);
        instance = nullptr;
    }
    // Counts entries equal to the whole text; a part of a line does not match.
    int count(const QString& text) const {
        const std::lock_guard guard(lock);
        return static_cast<int>(lines.count(text));
    }
    void clear() {
        const std::lock_guard guard(lock);
        lines.clear();
    }
    QStringList all() const {
        const std::lock_guard guard(lock);
        return lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!instance) {
            return;
        }
        // The category can be null, so it is tested before the comparison. Messages may come from
        // other threads, hence the lock, which is released again before the message is passed on.
        if (context.category &&
            QLatin1String(context.category) == QLatin1String("com.qorvi.vistrel.pairing.camera")) {
            const std::lock_guard guard(instance->lock);
            instance->lines << text;
        }
        instance->previous(type, context, text);
    }
    static inline CameraLog* instance = nullptr;
    QtMessageHandler previous = nullptr;
    mutable std::mutex lock;
    QStringList lines;
};

QByteArray codeBytes(char fill) {
    // Tests give each pairing its own fill byte, so a result shows which code was read.
    return QByteArray(48, fill);
}

// A camera's view of the phone: the QR code at 30 % of the picture's height, tilted by 15
// degrees, over a real photograph, with sensor noise.
TrackFrame::Image heldUp(const QStringList& payloads) {
    QImage picture = Photos::load("chelsea.png")
                         .scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // RGB32 has four bytes per pixel, which the cast of the scan lines to QRgb below depends on.
    picture = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // 0.3 of 720 gives a side of 216 pixels. Tilted by 15 degrees, the code covers about 265
    // pixels each way.
    const double side = 0.3 * 720;
    for (int i = 0; i < payloads.size(); ++i) {
        const QImage code = PairingPayload::qrImage(payloads[i]);
        painter.save();
        // The centres lie 420 pixels apart, at x = 300 and 720 for two codes, so the tilted
        // squares do not overlap. The code is then drawn around the origin, which makes it turn
        // about its own centre.
        painter.translate(300 + i * 420, 360);
        painter.rotate(15);
        painter.drawImage(QRectF(-side / 2, -side / 2, side, side), code);
        painter.restore();
    }
    // Painting has to be finished before the pixels are written directly.
    painter.end();
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const auto noisy = [&](int c) {
                // bounded(41) gives 0 to 40, so each channel shifts by -20 to 20. A value of 250
                // shifted by 15 would be 265 and is held at 255.
                return std::clamp(c + static_cast<int>(random->bounded(41)) - 20, 0, 255);
            };
            row[x] = qRgb(noisy(qRed(row[x])), noisy(qGreen(row[x])), noisy(qBlue(row[x])));
        }
    }
    return CameraImage::fromImage(picture);
}

// A web address instead of a pairing payload: the scanner recognises it but goes on scanning.
const QString webCode =
    QStringLiteral("http://192.168.1.20:8080/0123456789abcdef0123456789abcdef/");

// A pairing alone is a success and a message alone a failure. With neither, the scan was
// cancelled.
struct Ending {
    std::optional<Pairing> pairing;
    std::optional<QString> message;
};

class CameraScannerTest : public ::testing::Test {
protected:
    void open(DesktopCamera::Factory factory) {
        window.resize(600, 500);
        window.show();
        scanner = CameraScanner::create(std::move(factory));
        scanner->open(&window,
                      [this](std::optional<Pairing> pairing, std::optional<QString> message) {
                          // Endings are collected rather than overwritten, so that a second one
                          // would show up in the count.
                          endings.push_back({std::move(pairing), std::move(message)});
                      });
    }
    void openWithFeed() {
        open(feed.factory());
        // Pictures are pushed only after this, when the scanner has started the camera.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return feed.started(); }));
    }
    // Delivers `picture` as a 30 fps camera would until the scanner has ended.
    bool feedUntilEnded(const TrackFrame::Image& picture) {
        return TestSupport::waitUntil([&] {
            feed.push(picture);
            return !endings.empty();
        });
    }
    // The panel may be gone or just hidden; both count as closed.
    bool sheetClosed() const { return !scanner->panel() || !scanner->panel()->isVisible(); }
    QString guideText() const {
        // Needs an open panel, so it is to be called while the scan is still running.
        return scanner->panel()->findChild<QLabel*>(QStringLiteral("guide"))->text();
    }

    // Declared first, so it is in place before the scanner exists and still catches what the
    // scanner logs while it is destroyed.
    CameraLog log;
    QWidget window;
    CameraFeed feed;
    std::shared_ptr<CameraScanner> scanner;
    std::vector<Ending> endings;
};

} // namespace

TEST_F(CameraScannerTest, ReadsThePhonesCodeInATiltedNoisyCameraPictureAndEndsOnce) {
    const Pairing expected{{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")},
                           codeBytes('\x5a')};
    openWithFeed();
    QDialog* panel = scanner->panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), localized(QStringLiteral("扫码连接")));
    EXPECT_EQ(guideText(), localized(QStringLiteral("将手机上的投屏码对准 MacBook 摄像头")));

    ASSERT_TRUE(feedUntilEnded(heldUp({PairingPayload::text(expected.addresses, expected.code)})));
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].pairing, expected);
    EXPECT_EQ(endings[0].message, std::nullopt);
    // The ending can arrive before the sheet has closed and the camera has stopped, so both are
    // awaited.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sheetClosed(); })) << "sheet closed";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return feed.stopped(); }));

    // A second code shown afterwards changes nothing.
    const Pairing other{{QStringLiteral("192.168.1.30")}, codeBytes('\x11')};
    feed.push(heldUp({PairingPayload::text(other.addresses, other.code)}));
    // A window for the second code to be taken, which it must not be.
    QTest::qWait(400);
    EXPECT_EQ(endings.size(), 1u);
    // Many frames were pushed, yet each of these lines appears once per scan.
    EXPECT_EQ(log.count(QStringLiteral("A compatible QR code was recognized")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Camera frames received")), 1);
}

TEST_F(CameraScannerTest, TheBrowserCodeShowsItsHintOnceAndAPairingCodeStillEndsTheScan) {
    openWithFeed();
    const TrackFrame::Image browser = heldUp({webCode});
    const QString hint = localized(
        QStringLiteral("这是 Safari 的投屏码。在手机上结束网页投屏，再点「显示投屏码」。"));
    // Pushes a picture with every poll, because the hint appears only after a scan has dealt with
    // one.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        feed.push(browser);
        return guideText() == hint;
    }));
    // Shown again for several scans: no new hint, no new log line.
    scanner->panel()->findChild<QLabel*>(QStringLiteral("guide"))->setText(QStringLiteral("-"));
    // The condition stays false on purpose, so pictures keep coming for the full 700 ms. The dash
    // put into the label would be overwritten if the hint were set again.
    TestSupport::waitUntil(
        [&] {
            feed.push(browser);
            return false;
        },
        700ms);
    EXPECT_EQ(guideText(), QStringLiteral("-"));
    EXPECT_EQ(log.count(QStringLiteral("A Safari web QR code was recognized")), 1);
    EXPECT_TRUE(endings.empty());

    // The browser code and the phone's code in one picture: the pairing wins.
    const Pairing expected{{QStringLiteral("192.168.1.20")}, codeBytes('\x07')};
    // The browser code comes first in the list and stands on the left, so the pairing does not win
    // merely by its place.
    ASSERT_TRUE(
        feedUntilEnded(heldUp({webCode, PairingPayload::text(expected.addresses, expected.code)})));
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].pairing, expected);
}

TEST_F(CameraScannerTest, EscapeCancelsWithNeitherPairingNorMessage) {
    openWithFeed();
    QDialog* panel = scanner->panel();
    // The key press below is meant for a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    panel->activateWindow();
    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !endings.empty(); }));
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].pairing, std::nullopt);
    EXPECT_EQ(endings[0].message, std::nullopt);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sheetClosed(); }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return feed.stopped(); }));
    // Cancelling again is a no-op.
    scanner->cancelScan();
    EXPECT_EQ(endings.size(), 1u);
}

TEST_F(CameraScannerTest, WithoutACameraOnTheMachineTheScanEndsWithItsText) {
    // Uses the machine's real camera list, so the test holds only where no camera is connected.
    open(DesktopCamera::system);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !endings.empty(); }));
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].pairing, std::nullopt);
    EXPECT_EQ(endings[0].message,
              QStringLiteral("没有检测到摄像头。可连接摄像头，或导入投屏码截图。"));
    EXPECT_EQ(log.count(QStringLiteral("No video camera detected")), 1);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sheetClosed(); }));
}

TEST_F(CameraScannerTest, ACameraThatFailsEndsTheScanWithItsTextAndLogLine) {
    using Kind = DesktopCamera::Failure::Kind;
    struct Case {
        const char* name;
        // Either step may be left empty, and an empty std::function is skipped in the loop. The
        // first two cases fail while the camera is being set up or started, the third once it
        // runs.
        std::function<void(CameraFeed&)> arrange; // before opening
        std::function<void(CameraFeed&)> act;     // once the camera runs
        QString message;
        QString logLine;
    };
    const Case cases[] = {
        {"input refused",
         [](CameraFeed& f) {
             // The source and the number given here come back at the end of the log line:
             // "QCamera" and 1 become "QCamera 1".
             f.failConfiguration({Kind::inputUnavailable, "QCamera", 1});
         },
         {},
         QStringLiteral("无法启动摄像头。请重试扫码，或导入投屏码截图。"),
         QStringLiteral("Camera configuration failed: QCamera 1")},
        {"start refused",
         [](CameraFeed& f) {
             f.failStart({Kind::notRunning, "QCamera", 3});
         },
         {},
         QStringLiteral("摄像头连接中断。请重试扫码，或导入投屏码截图。"),
         QStringLiteral("Camera runtime error: QCamera 3")},
        {"runtime error",
         {},
         [](CameraFeed& f) {
             f.failWhileRunning({Kind::notRunning, "QCamera", 3});
         },
         QStringLiteral("摄像头连接中断。请重试扫码，或导入投屏码截图。"),
         QStringLiteral("Camera runtime error: QCamera 3")},
    };
    for (const Case& c : cases) {
        // Each case has its own camera, so a failure set for one does not reach the next.
        CameraFeed cameraFeed;
        if (c.arrange) {
            c.arrange(cameraFeed);
        }
        endings.clear();
        open(cameraFeed.factory());
        if (c.act) {
            // A failure at run time needs a running camera, so the start is awaited before it is
            // set off.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return cameraFeed.started(); })) << c.name;
            c.act(cameraFeed);
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !endings.empty(); })) << c.name;
        EXPECT_EQ(endings.size(), 1u) << c.name;
        EXPECT_EQ(endings[0].message, c.message) << c.name;
        EXPECT_EQ(log.count(c.logLine), 1) << c.name << log.all().join('|').toStdString();
        // The scanner goes before the camera feed of this round does.
        scanner.reset();
        // The second and third case log the same line, so without this the third would count two.
        log.clear();
    }
}

TEST_F(CameraScannerTest, OnlyACameraThatNeverDeliversEndsAfterEightSeconds) {
    // A covered camera still delivers (dark) pictures; a broken one delivers nothing.
    CameraFeed covered;
    // Kept apart from the fixture's endings, which belong to the camera that delivers nothing.
    std::vector<Ending> coveredEndings;
    auto coveredScanner = CameraScanner::create(covered.factory());
    window.show();
    coveredScanner->open(&window, [&](std::optional<Pairing> p, std::optional<QString> m) {
        coveredEndings.push_back({std::move(p), std::move(m)});
    });
    QImage dark(1280, 720, QImage::Format_RGB32);
    dark.fill(QColor(4, 4, 4));
    const TrackFrame::Image darkFrame = CameraImage::fromImage(dark);

    // Opened after the covered camera, so the covered one's eight seconds began earlier and run
    // out no later than this one's.
    open(feed.factory());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return covered.started() && feed.started(); }));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            // Only the covered camera gets pictures; the fixture's feed is left without any. The
            // limit of 30 s leaves ample room for the eight seconds.
            covered.push(darkFrame);
            return !endings.empty();
        },
        30s));
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].message,
              QStringLiteral("摄像头没有传来画面。请重试扫码，或导入投屏码截图。"));
    // Both scanners write to the same log, so a count of one also shows that the covered camera
    // was not reported.
    EXPECT_EQ(log.count(QStringLiteral("No camera frames received")), 1);
    // The covered camera's deadline has passed too, without an ending.
    TestSupport::waitUntil(
        [&] {
            covered.push(darkFrame);
            return false;
        },
        500ms);
    EXPECT_TRUE(coveredEndings.empty());
    coveredScanner->cancelScan();
    // Cancelling still gives an ending at once, so the covered scan was running until now.
    EXPECT_EQ(coveredEndings.size(), 1u);
}
