// The preview window's dock as a user sees it, in Chinese and in English: its buttons with their
// names, tool tips, enablement and actions, its rows for the window's width, and no text cut
// short at the default size, the minimum width or full screen.
#include "ClippedTexts.h"
#include "H264Frames.h"
#include "PreviewPictures.h"
#include "media/FrameSink.h"
#include "platform/Settings.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "services/ProjectionLanguage.h"
#include "session/GlassesSession.h"
#include "support/TestSupport.h"
#include "ui/PreviewDockButton.h"
#include "ui/PreviewDockGroup.h"
#include "ui/ProjectionPalette.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Every test runs in a process of its own (ctest), so the language is chosen here, before the
// first text is translated.
class PreviewDockTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!PreviewPictures::haveDisplay()) {
            GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
        }
        Settings::setText(QStringLiteral("ProjectionLanguage"), QString::fromLatin1(GetParam()));
        ASSERT_EQ(ProjectionLanguage::isEnglish(), QLatin1String(GetParam()) == "en");
        session = GlassesSession::create(
            false, [](QString) {}, false, [](bool) {}, [this] { disconnects += 1; },
            [this](std::optional<QString> message) { endings.push_back(message); });
        ASSERT_TRUE(session);
        const QString server = TestSupport::scratchFolder() + QStringLiteral("/scrcpy-server");
        ASSERT_TRUE(TestSupport::writeStandIn(server));
        // A debug-bridge target nobody answers: the frames come from the test.
        session->start(QStandardPaths::findExecutable(QStringLiteral("adb")),
                       QStringLiteral("127.0.0.1:") +
                           QString::number(TestSupport::freeLoopbackPort()),
                       server);
        const auto images = decodedH264Frames(480, 640, 1);
        ASSERT_EQ(images.size(), 1u);
        session->frames().push({images[0], 0, Uptime::nanoseconds(), {}});
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return session->view().renderer().snapshot().completed > 0; }, 20s));
    }
    void TearDown() override {
        if (session) {
            bool stopped = false;
            session->stop([&] { stopped = true; });
            EXPECT_TRUE(TestSupport::waitUntil([&] { return stopped; }, 20s));
        }
    }

    PreviewWindow& window() const { return session->view().window(); }
    PreviewDockButton* button(const QString& source) const {
        for (PreviewDockButton* found : window().findChildren<PreviewDockButton*>()) {
            const QString name =
                found->accessibleName().isEmpty() ? found->text() : found->accessibleName();
            if (name == localized(source)) {
                return found;
            }
        }
        return nullptr;
    }
    // The groups by the name of their first button, top row first, left to right.
    QStringList rows() const {
        auto groups = window().findChildren<PreviewDockGroup*>();
        std::sort(groups.begin(), groups.end(), [](QWidget* a, QWidget* b) {
            const QPoint pa = a->mapTo(a->window(), QPoint());
            const QPoint pb = b->mapTo(b->window(), QPoint());
            return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
        });
        QStringList names;
        int lastY = -1;
        for (PreviewDockGroup* group : groups) {
            const int y = group->mapTo(group->window(), QPoint()).y();
            if (!group->isVisibleTo(&window())) {
                continue;
            }
            names << (lastY >= 0 && y != lastY ? QStringLiteral("| ") : QString()) +
                         group->findChild<PreviewDockButton*>()->text();
            lastY = y;
        }
        return names;
    }
    // Waits for the window to take the size, and for its dock to have `rows` rows.
    void resize(int width, int height, int rows) {
        window().resize(width, height);
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return window().size() == QSize(width, height); }, 10s));
        // The dock moves its groups between its rows once the window has its new width, and
        // Qt shows a moved group again only afterwards.
        TestSupport::waitUntil(
            [&] {
                const QStringList shown = this->rows();
                return shown.size() == 5 && shown.filter(QStringLiteral("| ")).size() == rows - 1;
            },
            10s);
    }
    std::vector<std::string> clipped() const { return clippedTexts(window()); }
    // What is cut short once the layout has settled with nothing cut short, or after 10 s.
    std::vector<std::string> clippedOnceSettled() const {
        TestSupport::waitUntil([&] { return clipped().empty(); }, 10s);
        return clipped();
    }

    std::shared_ptr<GlassesSession> session;
    int disconnects = 0;
    std::vector<std::optional<QString>> endings;
};

} // namespace

TEST_P(PreviewDockTest, NoTextIsCutShortAndTheDockTakesTwoRowsOnlyWhenNarrow) {
    const QStringList order{
        localized(QStringLiteral("在电脑上播放眼镜声音")), localized(QStringLiteral("截图")),
        localized(QStringLiteral("第一人称视角")), localized(QStringLiteral("全屏")),
        localized(QStringLiteral("结束投屏"))};
    // The narrowest the window goes: 620, or the dock's two rows if they are wider.
    EXPECT_GE(window().minimumWidth(), 620);
    for (const int width : {720, window().minimumWidth()}) {
        SCOPED_TRACE(width);
        resize(width, 650, 2);
        EXPECT_EQ(clippedOnceSettled(), std::vector<std::string>{});
        const QStringList shown = rows();
        ASSERT_EQ(shown.size(), 5);
        EXPECT_EQ(shown.filter(QStringLiteral("| ")).size(), 1) << shown.join(", ").toStdString();
        QStringList names = shown;
        names.replaceInStrings(QStringLiteral("| "), QString());
        EXPECT_EQ(names, order);
    }
    // Wide enough for everything: one row, in the same order.
    resize(1600, 650, 1);
    EXPECT_EQ(rows(), order);
    EXPECT_EQ(clippedOnceSettled(), std::vector<std::string>{});

    // The keyboard hint needs 535 points of height.
    QLabel* keys = nullptr;
    for (QLabel* label : window().findChildren<QLabel*>()) {
        if (label->text().startsWith(localized(QStringLiteral("← / → 选择或调节")).left(5))) {
            keys = label;
        }
    }
    ASSERT_TRUE(keys);
    EXPECT_FALSE(keys->isVisibleTo(&window())) << "the glasses cannot be controlled yet";

    button(QStringLiteral("全屏"))->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window().isFullScreen(); }, 10s));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return button(QStringLiteral("退出全屏")); }, 10s));
    // The button's new title lays the dock out again.
    EXPECT_EQ(clippedOnceSettled(), std::vector<std::string>{});
    EXPECT_TRUE(session->view().fullScreen());
    button(QStringLiteral("退出全屏"))->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !window().isFullScreen(); }, 10s));
    EXPECT_TRUE(button(QStringLiteral("全屏")));
    EXPECT_FALSE(session->view().fullScreen());
}

TEST_P(PreviewDockTest, ButtonsCarryTheirToolTipsAndActOnlyWhenTheyCan) {
    struct Case {
        const char* name;
        const char* toolTip;
        bool enabled;
    };
    const Case cases[] = {
        // The shortcuts as Qt names them here.
        {"截图", "把当前预览保存为 PNG（Ctrl+Shift+S）", true},
        {"录制", "录下眼镜画面和声音，保存为 MP4（Ctrl+Shift+R）", true},
        {"在访达中显示最近的截图或录制", "显示最近保存的文件", false},
        {"第一人称视角", "眼镜相机 · 展示佩戴者看到的画面", true},
        {"第三人称视角", "电脑摄像头 · 展示佩戴者和眼镜画面", true},
        {"全屏", "切换全屏（F11 / Meta+Ctrl+F）", true},
        {"结束投屏", "断开这台电脑，让其他设备连接", true},
        // The glasses cannot be controlled: their control channel never answered.
        {"操作指南", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewDockButton* found = button(QString::fromUtf8(c.name));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->toolTip(),
                  *c.toolTip ? localized(QString::fromUtf8(c.toolTip)) : QString());
        EXPECT_EQ(found->isEnabled(), c.enabled);
        EXPECT_GE(found->height(), *c.toolTip ? 36 : 27);
    }
    if (ProjectionLanguage::isEnglish()) {
        EXPECT_EQ(button(QStringLiteral("截图"))->toolTip(),
                  QStringLiteral("Save the current preview as PNG (Ctrl+Shift+S)"));
    }
    EXPECT_EQ(button(QStringLiteral("结束投屏"))->pillBackground(),
              ProjectionPalette::rgb(0.231, 0.063, 0.082, 0.96));
    EXPECT_FALSE(button(QStringLiteral("全屏"))->pillBackground().isValid());

    // The track's failure against the silent target may end it too; those carry a message.
    const auto closes = [&] { return std::count(endings.begin(), endings.end(), std::nullopt); };
    button(QStringLiteral("结束投屏"))->click();
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(closes(), 0);
    // The window's close button asks the owner to end, and the window stays.
    window().close();
    EXPECT_EQ(closes(), 1);
    EXPECT_TRUE(window().isVisible());
}

INSTANTIATE_TEST_SUITE_P(Language, PreviewDockTest, testing::Values("zh", "en"),
                         [](const auto& info) { return std::string(info.param); });
