// The built app against the built simulator on a private X display: keys and the pointer sent
// with xdotool to the preview window reach the glasses' control socket byte-exact, the glasses'
// picture in the preview follows them, and the phone's input takes the same road as its owner.
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"
#include "support/XWindows.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using TestSupport::readText;

// The simulator's events of one kind, in order.
std::vector<QJsonObject> events(const QString& out, const QString& name) {
    return TestSupport::eventsNamed(out + QStringLiteral("/events.jsonl"), name);
}

// Key codes of the control socket's key messages, down and up alike.
std::vector<int> keyCodes(const QString& out) {
    std::vector<int> codes;
    for (const QJsonObject& key : events(out, QStringLiteral("control_key"))) {
        codes.push_back(key.value(QStringLiteral("keycode")).toInt());
    }
    return codes;
}

std::size_t count(const std::vector<int>& values, int value) {
    return static_cast<std::size_t>(std::count(values.begin(), values.end(), value));
}

// An Xvfb of the test's own, so that no other test's window takes the keyboard focus.
class PrivateDisplay {
public:
    bool start() {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      // No server autorepeat: Qt tells a repeat from a release by peeking for
                      // the paired press, which a loaded machine may not have queued yet. The
                      // window's handling of repeats is tested with Qt's own events.
                      QStringLiteral("-ardelay"), QStringLiteral("600000")});
        if (!TestSupport::waitUntil([&] { return server.canReadLine(); }, 20s)) {
            return false;
        }
        name = QStringLiteral(":") + QString::fromUtf8(server.readLine()).trimmed();
        return true;
    }
    ~PrivateDisplay() {
        server.terminate();
        server.waitForFinished(5000);
    }
    QString xdotool(const QStringList& arguments) const {
        return XWindows::xdotool(arguments, name);
    }
    // A screenshot of the rectangle, through FFmpeg's X11 grabber.
    QImage grab(const QRect& rect, const QString& path) const {
        TestSupport::run(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-video_size"),
             QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height()), QStringLiteral("-i"),
             QStringLiteral("%1+%2,%3").arg(name).arg(rect.x()).arg(rect.y()),
             QStringLiteral("-frames:v"), QStringLiteral("1"), path});
        return QImage(path);
    }

    QString name;

private:
    QProcess server;
};

// The horizontal centre of the simulated launcher's selected item: the only filled box of its
// row (the others are outlines), so the widest band of columns that are mostly bright.
std::optional<int> selectedItemCentre(const QImage& image) {
    int best = 0;
    std::optional<int> centre;
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
        int bright = 0;
        for (int y = 0; y < image.height(); ++y) {
            bright += qGreen(image.pixel(x, y)) > 128 ? 1 : 0;
        }
        run = bright >= image.height() / 12 ? run + 1 : 0;
        if (run > best) {
            best = run;
            centre = x - run / 2;
        }
    }
    return best >= 20 ? centre : std::nullopt;
}

class InputSessionTest : public testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs X (./test starts Xvfb)";
        }
        ASSERT_TRUE(display.start());
        scratch = TestSupport::scratchFolder();
        ASSERT_TRUE(simulator.start(scratch + QStringLiteral("/sim"),
                                    {QStringLiteral("--input-script"), QStringLiteral("-")}));
        out = simulator.folder();
        log = app.previewLogPath;
        app.environment.insert(QStringLiteral("DISPLAY"), display.name);
        app.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        app.pairWith(simulator.pairingImage());
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.previewShows(
            {QStringLiteral(" first_frame "), QStringLiteral(" control_ready")}, 40s))
            << app.previewLog().toStdString();
        ASSERT_TRUE(findPreviewWindow());
        display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    }

    void TearDown() override {
        if (app.running()) {
            EXPECT_TRUE(app.quit(SIGTERM));
        }
    }

    bool findPreviewWindow() {
        // The first frame came, so the title names the simulated glasses.
        window = XWindows::await({VistrelProcess::previewTitles().first()}, 20s, display.name);
        return !window.isEmpty();
    }

    QRect windowRect() const { return XWindows::geometry(window, display.name); }

    void keys(const QStringList& arguments) { display.xdotool(arguments); }

    bool waitForKeys(int code, std::size_t messages) {
        return TestSupport::waitUntil([&] { return count(keyCodes(out), code) >= messages; }, 20s);
    }

    void phone(const QByteArray& lines) { simulator.write(lines); }

    PrivateDisplay display;
    QString scratch;
    QString out;
    QString log;
    QString window;
    SimulatorProcess simulator;
    VistrelProcess app;
};

} // namespace

TEST_F(InputSessionTest, KeysAndDragsReachTheGlassesAndTheirPictureFollows) {
    const QRect rect = windowRect();
    ASSERT_FALSE(rect.isEmpty());
    const QString shot = scratch + QStringLiteral("/shot.png");
    std::optional<int> before;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return (before = selectedItemCentre(display.grab(rect, shot))).has_value(); }, 15s))
        << "no selected launcher item in the preview";

    keys({QStringLiteral("key"), QStringLiteral("Right")});
    ASSERT_TRUE(waitForKeys(22, 2));
    const std::vector<QJsonObject> first = events(out, QStringLiteral("control_key"));
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(first[0].value(QStringLiteral("action")).toString(), QStringLiteral("down"));
    EXPECT_EQ(first[1].value(QStringLiteral("action")).toString(), QStringLiteral("up"));
    // The selection moved right in the glasses' picture, and the preview shows it.
    std::optional<int> after;
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            after = selectedItemCentre(display.grab(rect, shot));
            return after && *after > *before + 20;
        },
        15s))
        << "selected item at " << *before << ", then " << after.value_or(-1);

    keys({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitForKeys(66, 2));
    keys({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitForKeys(4, 2));

    // Held for a second, the arrow is still one press; Escape marks the end of the hold.
    keys({QStringLiteral("keydown"), QStringLiteral("Right"), QStringLiteral("sleep"),
          QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("Right")});
    keys({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitForKeys(4, 4));
    EXPECT_EQ(count(keyCodes(out), 22), 4U);

    // A short space press wakes nothing: the Return after it arrives with no wake before it.
    keys({QStringLiteral("keydown"), QStringLiteral("space"), QStringLiteral("sleep"),
          QStringLiteral("0.3"), QStringLiteral("keyup"), QStringLiteral("space")});
    keys({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitForKeys(66, 4));
    EXPECT_FALSE(readText(log).contains(QStringLiteral("assistant_wake requested")));
    keys({QStringLiteral("keydown"), QStringLiteral("space"), QStringLiteral("sleep"),
          QStringLiteral("0.6"), QStringLiteral("keyup"), QStringLiteral("space")});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return readText(log).contains(QStringLiteral("desktop_input assistant_wake=ok")); },
        20s))
        << readText(log).toStdString();
    EXPECT_EQ(events(out, QStringLiteral("wake_assistant")).size(), 1U);
    EXPECT_EQ(readText(log).count(QStringLiteral("assistant_wake requested")), 1);

    // A drag on the picture: the launcher-menu script says an app is in front, so it is a touch.
    const QPoint centre = rect.center();
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                     QString::number(centre.x()), QString::number(centre.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !events(out, QStringLiteral("control_touch")).empty(); }, 20s));
    for (int step = 1; step <= 5; ++step) {
        display.xdotool({QStringLiteral("mousemove"), QString::number(centre.x() + 12 * step),
                         QString::number(centre.y() + 6 * step)});
    }
    display.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            const auto touches = events(out, QStringLiteral("control_touch"));
            return !touches.empty() &&
                   touches.back().value(QStringLiteral("action")).toString() == "up";
        },
        20s));
    const std::vector<QJsonObject> touches = events(out, QStringLiteral("control_touch"));
    ASSERT_GE(touches.size(), 3U);
    EXPECT_EQ(touches.front().value(QStringLiteral("action")).toString(), QStringLiteral("down"));
    int previousX = -1;
    for (std::size_t i = 0; i < touches.size(); ++i) {
        const QJsonObject& touch = touches[i];
        SCOPED_TRACE(QJsonDocument(touch).toJson().toStdString());
        const int x = touch.value(QStringLiteral("x")).toInt();
        EXPECT_LT(x, touch.value(QStringLiteral("width")).toInt());
        EXPECT_LT(touch.value(QStringLiteral("y")).toInt(),
                  touch.value(QStringLiteral("height")).toInt());
        EXPECT_GE(x, previousX);
        previousX = x;
        if (i > 0 && i + 1 < touches.size()) {
            EXPECT_EQ(touch.value(QStringLiteral("action")).toString(), QStringLiteral("move"));
        }
    }
}

TEST_F(InputSessionTest, MouseButtonsTypingAndPasteReachTheGlassesFromTheWindowNamedForThem) {
    const QPoint centre = windowRect().center();
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                     QString::number(centre.x()), QString::number(centre.y())});
    // Right click is Back, middle click Home: each one key pair, and no touch.
    display.xdotool({QStringLiteral("click"), QStringLiteral("3")});
    ASSERT_TRUE(waitForKeys(4, 2));
    display.xdotool({QStringLiteral("click"), QStringLiteral("2")});
    ASSERT_TRUE(waitForKeys(3, 2));
    EXPECT_EQ(keyCodes(out), (std::vector<int>{4, 4, 3, 3}));
    EXPECT_TRUE(events(out, QStringLiteral("control_touch")).empty());

    // Typed text, a short space among it, arrives as text; Enter is still the confirm key.
    keys({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
          QStringLiteral("Hi there, 42!")});
    keys({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitForKeys(66, 2));
    const auto typed = [&] {
        QString text;
        for (const QJsonObject& event : events(out, QStringLiteral("control_text"))) {
            text += event.value(QStringLiteral("text")).toString();
        }
        return text;
    };
    EXPECT_TRUE(TestSupport::waitUntil([&] { return typed() == "Hi there, 42!"; }, 20s))
        << typed().toStdString();

    // Ctrl+V hands the glasses this computer's clipboard and pastes it.
    QProcess clipboard;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name);
    clipboard.setProcessEnvironment(environment);
    clipboard.start(QStringLiteral("xclip"), {QStringLiteral("-selection"),
                                              QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(clipboard.waitForStarted());
    clipboard.write(QStringLiteral("粘贴 «text» with 'quotes'").toUtf8());
    clipboard.closeWriteChannel();
    // xclip forks to serve the selection and its first process ends once it owns it.
    ASSERT_TRUE(clipboard.waitForFinished(10'000));
    keys({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !events(out, QStringLiteral("control_clipboard")).empty(); }, 20s));
    const std::vector<QJsonObject> pasted = events(out, QStringLiteral("control_clipboard"));
    ASSERT_EQ(pasted.size(), 1U);
    EXPECT_EQ(pasted[0].value(QStringLiteral("text")).toString(),
              QStringLiteral("粘贴 «text» with 'quotes'"));
    EXPECT_TRUE(pasted[0].value(QStringLiteral("paste")).toBool());
    // Nothing of it was typed as text.
    EXPECT_EQ(typed(), QStringLiteral("Hi there, 42!"));
}

TEST_F(InputSessionTest, ThePhonesInputTakesTheSameRoadAndHoldsItsTouch) {
    const QByteArray size = "480 640";
    phone("touch down 100 200 " + size + "\ntouch move 110 220 " + size + "\n");
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return events(out, QStringLiteral("control_touch")).size() >= 2; }, 20s))
        << readText(out + QStringLiteral("/events.jsonl")).toStdString();

    // The desktop cannot take over the phone's touch: its drag is refused, down to its release.
    const QPoint centre = windowRect().center();
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                     QString::number(centre.x()), QString::number(centre.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return readText(log).contains(QStringLiteral("desktop_input touch_refused=down")); },
        20s))
        << readText(log).toStdString();
    display.xdotool({QStringLiteral("mousemove"), QString::number(centre.x() + 40),
                     QString::number(centre.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return readText(log).contains(QStringLiteral("desktop_input touch_refused=up")); },
        20s));

    phone("touch up 110 220 " + size + "\ntemple right\nswipe left\nmenu\n");
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !events(out, QStringLiteral("phone_answer")).empty(); }, 20s));
    ASSERT_TRUE(waitForKeys(21, 2));

    struct Expected {
        const char* event;
        const char* action;
        int value; // x of a touch, key code of a key
    };
    const Expected expected[] = {
        {"control_touch", "down", 100}, {"control_touch", "move", 110},
        {"control_touch", "up", 110},   {"control_key", "down", 22},
        {"control_key", "up", 22},      {"control_key", "down", 21},
        {"control_key", "up", 21},
    };
    std::vector<QJsonObject> control;
    for (const QString& line : readText(out + QStringLiteral("/events.jsonl")).split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.value(QStringLiteral("event")).toString().startsWith("control_")) {
            control.push_back(object);
        }
    }
    ASSERT_EQ(control.size(), std::size(expected));
    for (std::size_t i = 0; i < control.size(); ++i) {
        SCOPED_TRACE(QJsonDocument(control[i]).toJson().toStdString());
        EXPECT_EQ(control[i].value(QStringLiteral("event")).toString(), expected[i].event);
        EXPECT_EQ(control[i].value(QStringLiteral("action")).toString(), expected[i].action);
        const QString field = QString(expected[i].event) == QLatin1String("control_key")
                                  ? QStringLiteral("keycode")
                                  : QStringLiteral("x");
        EXPECT_EQ(control[i].value(field).toInt(), expected[i].value);
    }
    // No menu in front: the question is answered no.
    EXPECT_EQ(events(out, QStringLiteral("phone_answer")).front().value("answer").toInt(), 0);
    const QString text = readText(log);
    EXPECT_TRUE(text.contains(QStringLiteral("phone_input touch=down")));
    EXPECT_TRUE(text.contains(QStringLiteral("phone_input temple=right")));
    EXPECT_TRUE(text.contains(QStringLiteral("phone_input temple=left")));
}
