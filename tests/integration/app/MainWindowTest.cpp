/*
 * Drives the main window of a launched App through its named controls and checks what the window
 * then shows, stores or logs. MainWindowTest puts down a server file and launches the app before
 * each test body, while LaunchHookTest leaves the launch to the test, which has to set environment
 * variables first. Tests of stored choices call TearDown() and launch() in the middle, so a second
 * app starts from the settings alone. No simulator runs here: session attempts go to loopback
 * addresses where nothing listens, and end by failing or through the stop button.
 */
#include "AppFixture.h"
#include "platform/Settings.h"
#include "services/ProjectionLanguage.h"
#include "ui/ProjectionTypography.h"

#include <QAccessible>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using Tone = ProjectionStatusBadge::Tone;

class MainWindowTest : public AppFixture {
protected:
    // The server file comes first because provideServerFile() sets SCRCPY_SERVER_PATH, which has
    // to be in place when the app starts.
    void SetUp() override {
        provideServerFile();
        launch();
    }
};

// shown() asks isVisibleTo(), which tells whether a control would be visible if the window were,
// so the answers do not depend on the window being on screen.
TEST_F(MainWindowTest, StartsInThePairingStageWithTheSessionControlsHidden) {
    EXPECT_TRUE(shown("pairingStage"));
    EXPECT_FALSE(shown("sessionActions"));
    EXPECT_FALSE(shown("sessionHeading"));
    EXPECT_FALSE(shown("manualFields"));
    EXPECT_FALSE(shown("addressFields"));
    EXPECT_FALSE(shown("preferencesPanel"));
    EXPECT_FALSE(shown("stop"));
    // control() finds hidden widgets too, so the enabled state is checked separately from the
    // visibility.
    EXPECT_FALSE(control("stop")->isEnabled());
    EXPECT_FALSE(shown("previewButton"));
    EXPECT_FALSE(shown("status")); // empty text hides the badge
    for (const char* name : {"start", "showDesktopQr", "importQr"}) {
        EXPECT_TRUE(control(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(control("scan")->isEnabled());
    EXPECT_EQ(app->mainWindow()->minimumSize(), QSize(470, 360));
}

TEST_F(MainWindowTest, DisclosureTogglesOpenAndCloseBothBlocks) {
    auto* manual = control<QAbstractButton>("manualDisclosure");
    auto* address = control<QAbstractButton>("addressDisclosure");
    click("manualDisclosure");
    EXPECT_TRUE(shown("manualFields"));
    EXPECT_EQ(manual->text(), localized(QStringLiteral("收起其他连接方式")));
    click("addressDisclosure");
    EXPECT_TRUE(shown("addressFields"));
    EXPECT_EQ(address->text(), localized(QStringLiteral("收起手动连接")));

    // Closing the outer block closes the inner one too, and reopening shows it closed.
    click("manualDisclosure");
    // The inner block is checked by itself because its own toggle was not pressed: it has to be
    // reset by the outer one.
    EXPECT_FALSE(shown("manualFields"));
    EXPECT_FALSE(shown("addressFields"));
    EXPECT_EQ(manual->text(), localized(QStringLiteral("其他连接方式")));
    click("manualDisclosure");
    EXPECT_TRUE(shown("manualFields"));
    EXPECT_FALSE(shown("addressFields"));
    EXPECT_EQ(address->text(), localized(QStringLiteral("手动输入地址和配对码")));
}

TEST_F(MainWindowTest, ReturnPressesTheDesktopCodeButtonButNotInsideATextField) {
    QSignalSpy clicks(control<QAbstractButton>("showDesktopQr"), &QAbstractButton::clicked);
    QWidget* window = app->mainWindow();
    // With the focus on the window itself no field takes the key, so Return reaches the window's
    // own handling.
    window->setFocus();
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 1);

    click("manualDisclosure");
    click("addressDisclosure");
    auto* ip = control<QLineEdit>("ip");
    ip->setFocus();
    // A line edit leaves Return unaccepted, so the key travels on to its parents and could press
    // the button from there. The spy counts from the start of the test, so a count still at 1
    // means no second click.
    QTest::keyClick(ip, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(MainWindowTest, TheAddressFieldStartsWithTheLastAttemptsAddress) {
    // The app from SetUp() is already running and has filled its field, so the stored address can
    // only show after a new launch.
    Settings::setText(QStringLiteral("phoneIP"), QStringLiteral("127.0.0.42"));
    // Waits until the app has replied that it may quit, then destroys it and its queue. The
    // fixture calls TearDown() again at the end, for the second app.
    TearDown();
    launch();
    EXPECT_EQ(control<QLineEdit>("ip")->text(), QStringLiteral("127.0.0.42"));
}

TEST_F(MainWindowTest, FullScreenAndSoundChoicesAreKeptForTheNextLaunch) {
    struct Case {
        bool fullscreen;
        bool audio;
    };
    // All four combinations, each starting from the state the one before it left, so both switches
    // are turned on and off along the way.
    for (const Case& c :
         {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        for (const auto& [name, wanted] :
             {std::pair{"fullscreen", c.fullscreen}, std::pair{"audioSwitch", c.audio}}) {
            // A click flips the switch, so it is pressed only where the state differs; pressing
            // one that is already right would undo it.
            if (control<QAbstractButton>(name)->isChecked() != wanted) {
                click(name);
            }
        }
        TearDown();
        launch();
        EXPECT_EQ(control<QAbstractButton>("fullscreen")->isChecked(), c.fullscreen);
        EXPECT_EQ(control<QAbstractButton>("audioSwitch")->isChecked(), c.audio);
        // Sound wanted before the glasses are online waits for them.
        EXPECT_EQ(control<QLabel>("audioStatus")->text(),
                  c.audio ? localized(QStringLiteral("连接后开始播放")) : QString());
    }
}

TEST_F(MainWindowTest, AnErrorIsScrolledIntoView) {
    // The scroll range and the positions below come from the layout, which needs a window that is
    // shown.
    app->mainWindow()->show();
    app->mainWindow()->resize(520, 360);
    // The open preferences card makes the content taller than the window, which gives the scroll
    // bar a range.
    app->mainWindow()->togglePlaybackPreferences();
    auto* area = app->mainWindow()->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // Scrolled to the foot, past the status line.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return area->verticalScrollBar()->maximum() > 0; },
                                       std::chrono::seconds(5)));
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    // Maps the badge into the viewport's coordinates. contains() asks for the whole rectangle, so
    // a badge cut off at the edge does not count as showing.
    const auto statusShows = [&] {
        const QRect place(status()->mapTo(area->viewport(), QPoint(0, 0)), status()->size());
        return area->viewport()->rect().contains(place);
    };
    // Makes sure the badge starts out of view; otherwise the last check would pass without any
    // scrolling.
    ASSERT_FALSE(statusShows());
    click("manualDisclosure");
    click("addressDisclosure");
    // Nothing listens there: the attempt fails and the session gives up.
    control<QLineEdit>("ip")->setText(QStringLiteral("127.0.0.9"));
    // 48 times two characters make the 96 a full pairing code has, so the input is accepted and a
    // real attempt starts.
    control<QLineEdit>("code")->setText(QString(QStringLiteral("ab")).repeated(48));
    click("start");
    // Back to the foot after the start, so that the view is away from the status line when the
    // error arrives.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    // The danger tone alone is not enough: the session has to be gone as well, which shows that
    // the app has given up.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !app->hasSession() && status()->currentTone() == Tone::danger; },
        std::chrono::seconds(30)))
        << statusText().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil(statusShows, std::chrono::seconds(5)));
}

// Closing only emits quitRequested. The window has to stay because the teardown is still to come,
// which the fixture runs through prepareToQuit() after the test.
TEST_F(MainWindowTest, ClosingTheMainWindowAsksToQuitAndKeepsItUntilTheTeardownAllows) {
    QSignalSpy quits(app.get(), &App::quitRequested);
    app->mainWindow()->close();
    EXPECT_EQ(quits.count(), 1);
    EXPECT_TRUE(app->mainWindow()->isVisible());
}

TEST_F(MainWindowTest, PreferencesCardToggles) {
    app->mainWindow()->togglePlaybackPreferences();
    EXPECT_TRUE(shown("preferencesPanel"));
    app->mainWindow()->togglePlaybackPreferences();
    EXPECT_FALSE(shown("preferencesPanel"));
}

// Linux has no standard settings key; Ctrl+, stands in for it.
TEST_F(MainWindowTest, CtrlCommaOpensTheSettings) {
    QWidget* window = app->mainWindow();
    // Qt delivers a window's shortcuts only while that window is active, so without this wait the
    // key could have no effect.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(shown("preferencesPanel"));
}

// The screenshot picker shows the usual screenshots at once, and offers every file.
TEST_F(MainWindowTest, TheImportDialogStartsOnAllReadableImages) {
    click("importQr");
    // click() returns with the dialog still open, so it can be looked up as a child of the main
    // window.
    auto* dialog = app->mainWindow()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    const QStringList filters = dialog->nameFilters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(dialog->selectedNameFilter(), filters[0]);
    for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.gif"}) {
        EXPECT_TRUE(filters[0].contains(QLatin1String(pattern))) << pattern;
    }
    EXPECT_TRUE(filters[1].endsWith(QStringLiteral("(*)")));
    // Closes the dialog without a choice, so no import begins before the teardown.
    dialog->reject();
}

// The brand face cannot ship here: the free CJK face staged with the resources is registered in
// its place, so the designed typography is used rather than whatever fontconfig picks.
TEST_F(MainWindowTest, TextUsesTheStagedCjkFaceInPlaceOfTheBrandFace) {
    const QString family = QStringLiteral("WenQuanYi Micro Hei");
    // Both values of the flag have to give the same family, as a single face stands in for the
    // brand face.
    EXPECT_EQ(ProjectionTypography::brandFamily(false), family);
    EXPECT_EQ(ProjectionTypography::brandFamily(true), family);
    // QFontInfo reports the face that was really matched, whereas the font's own family() would
    // only repeat the name asked for.
    EXPECT_EQ(QFontInfo(ProjectionTypography::font(14, false)).family(), family);
}

TEST_F(MainWindowTest, TypedAddressAndCodeAreValidatedBeforeAnythingStarts) {
    // 96 characters, the full length. The faulty codes below are cut from it or added to it.
    const QString goodCode = QString(QStringLiteral("ab")).repeated(48);
    const QString copyAddress =
        QStringLiteral("请照抄Qorvi眼镜投屏安卓助手「其他连接方式」里的地址。");
    const QString shortCode =
        QStringLiteral("配对码只有 94 位，完整的配对码有 96 位。"
                       "请从Qorvi眼镜投屏安卓助手「其他连接方式」复制完整配对码。");
    struct Case {
        QString address;
        QString code;
        QString message; // empty: accepted, a session attempt starts
    };
    // Each refused row breaks one rule. left(94) and the added "ab" give lengths of 94 and 98,
    // which the messages name. left(95) plus "g" keeps the length at 96, so the wrong character is
    // what gets reported. The last row spreads three groups of 32 over a space, a tab, a hyphen
    // and capitals, and still counts as a full code.
    const Case cases[] = {
        {QStringLiteral("192.168.1.20:5555"), goodCode,
         QStringLiteral("端口只能是 37843，也可以不写端口。")},
        {QStringLiteral("phone.local"), goodCode,
         QStringLiteral("手机地址应是 IPv4 地址，例如 192.168.1.20。") + copyAddress},
        {QStringLiteral("0.0.0.0"), goodCode,
         QStringLiteral("0.0.0.0 不可能是手机的地址。") + copyAddress},
        {QStringLiteral("192.168.1.20"), goodCode.left(94), shortCode},
        {QStringLiteral("192.168.1.20"), goodCode + QStringLiteral("ab"),
         QStringLiteral("配对码有 98 位，完整的配对码只有 96 位。请只复制配对码本身。")},
        {QStringLiteral("192.168.1.20"), goodCode.left(95) + QStringLiteral("g"),
         QStringLiteral("配对码只含数字 0-9 和字母 a-f，不含「g」。")},
        // Accepted addresses are loopback ones where nothing listens: tests never leave the
        // machine.
        {QStringLiteral("  127.0.0.9:37843 \n"), goodCode, {}},
        {QStringLiteral("127.0.0.9"),
         goodCode.left(32) + QStringLiteral(" \t") + goodCode.mid(32, 32) + QStringLiteral("-") +
             goodCode.mid(64).toUpper(),
         {}},
    };
    for (const Case& c : cases) {
        control<QLineEdit>("ip")->setText(c.address);
        control<QLineEdit>("code")->setText(c.code);
        click("start");
        if (c.message.isEmpty()) {
            EXPECT_TRUE(app->hasSession()) << c.address.toStdString();
            EXPECT_EQ(statusText(), QStringLiteral("正在连接手机…"));
            EXPECT_EQ(status()->currentTone(), Tone::info);
            EXPECT_EQ(control<QLineEdit>("ip")->text(), QStringLiteral("127.0.0.9"));
            EXPECT_TRUE(shown("stop"));
            EXPECT_FALSE(control("start")->isEnabled());
            EXPECT_TRUE(shown("sessionHeading"));
            EXPECT_FALSE(shown("pairingStage"));
            EXPECT_EQ(Settings::text(QStringLiteral("phoneIP")), QStringLiteral("127.0.0.9"));
            click("stop");
            // The next row needs this session to be over: start is disabled while it lasts, and
            // click() does nothing on a disabled button.
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                return statusText() == QStringLiteral("投屏已结束，可以换一台设备连接。");
            }));
            EXPECT_TRUE(shown("pairingStage"));
            EXPECT_TRUE(control("start")->isEnabled());
        } else {
            // A refused input starts no session, so the form can be used again at once for the
            // next row without any waiting.
            EXPECT_FALSE(app->hasSession()) << c.address.toStdString();
            EXPECT_EQ(statusText(), c.message)
                << c.address.toStdString() << " " << c.code.toStdString();
        }
    }
}

TEST_F(MainWindowTest, ScanningWithoutACameraOnTheMachineSaysSoAndStartsNothing) {
    click("manualDisclosure");
    EXPECT_TRUE(control("scan")->isEnabled());
    click("scan");
    const QString message = QStringLiteral("没有检测到摄像头。可连接摄像头，或导入投屏码截图。");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return statusText() == message; }));
    EXPECT_FALSE(app->hasSession());
    // The sheet is gone and a new scan can start.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        // The sheet may be destroyed or merely hidden by now; either one counts as gone.
        return !app->mainWindow()->findChild<QWidget*>(QStringLiteral("cameraScanner")) ||
               !app->mainWindow()
                    ->findChild<QWidget*>(QStringLiteral("cameraScanner"))
                    ->isVisible();
    }));
    // Clears the first message, so that the wait below can only be met by a second scan reporting
    // again.
    status()->setStatus(QString());
    click("scan");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return statusText() == message; }));
}

class LaunchHookTest : public AppFixture {
protected:
    // Does not launch: the QA variables are set in the test body and have to be there when
    // launch() runs.
    void SetUp() override { provideServerFile(); }
};

TEST_F(LaunchHookTest, UnreadableQaPairingImageShowsTheReadError) {
    const QString notAnImage = TestSupport::scratchFolder() + QStringLiteral("/not-an-image.png");
    QFile file(notAnImage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists, can be opened and has an image's name, so only its content can make the
    // reading fail.
    file.write("this is text, not a picture");
    file.close();
    const QString statusLog = TestSupport::scratchFolder() + QStringLiteral("/status.log");
    qputenv("VISTREL_QA_PAIRING", notAnImage.toUtf8());
    qputenv("VISTREL_QA_STATUS_LOG", statusLog.toUtf8());
    launch();
    // Removed as soon as the launch is done, since the variable would stay in this process and
    // reach any later launch.
    qunsetenv("VISTREL_QA_PAIRING");
    // Checked without waiting: the image is read and the error shown by the time launch() returns.
    EXPECT_EQ(statusText(), QStringLiteral("无法读取这张截图。"));
    EXPECT_EQ(status()->currentTone(), Tone::danger);
    EXPECT_FALSE(app->hasSession());
    QFile log(statusLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // A log line is the tone's name, a space and the text. The whole file is compared, so no other
    // status may have been logged during the launch.
    EXPECT_EQ(QString::fromUtf8(log.readAll()), QStringLiteral("danger 无法读取这张截图。\n"));
}

namespace {

// The first node below root whose accessible name is name, as a screen reader finds it.
QAccessibleInterface* accessibleNamed(QAccessibleInterface* root, const QString& name) {
    // Covers a failed query for the window as well as child() returning null in the recursion
    // below.
    if (!root) {
        return nullptr;
    }
    if (root->text(QAccessible::Name) == name) {
        return root;
    }
    // Depth first: a node is tested before its children, and a child's whole subtree before the
    // next child. With equal names the first in that order wins.
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = accessibleNamed(root->child(i), name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(MainWindowTest, TheCodeFieldShowsAndHidesTheCodeThroughItsToggle) {
    click("manualDisclosure");
    click("addressDisclosure");
    const QString typed = QString(QStringLiteral("ab")).repeated(48);
    control<QLineEdit>("code")->setText(typed);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(app->mainWindow());
    QAccessibleInterface* field = accessibleNamed(window, localized(QStringLiteral("配对码")));
    ASSERT_NE(field, nullptr);
    // The field has to be marked as a password edit and must not give the typed code as its value,
    // or a screen reader could read it out while it is hidden.
    EXPECT_TRUE(field->state().passwordEdit);
    EXPECT_NE(field->text(QAccessible::Value), typed);

    QAccessibleInterface* show = accessibleNamed(window, localized(QStringLiteral("显示配对码")));
    ASSERT_NE(show, nullptr);
    // Pressed through the accessibility interface instead of click(), which shows that the toggle
    // can be found and used from there.
    show->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(field->state().passwordEdit);
    EXPECT_EQ(field->text(QAccessible::Value), typed);
    // The same button now hides it, and says so.
    EXPECT_EQ(accessibleNamed(window, localized(QStringLiteral("显示配对码"))), nullptr);
    QAccessibleInterface* hide = accessibleNamed(window, localized(QStringLiteral("隐藏配对码")));
    ASSERT_NE(hide, nullptr);
    hide->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The same field interface is asked again, so this covers the full round: hidden, shown and
    // hidden once more, with the typed code kept in between.
    EXPECT_TRUE(field->state().passwordEdit);
    EXPECT_NE(field->text(QAccessible::Value), typed);
}
