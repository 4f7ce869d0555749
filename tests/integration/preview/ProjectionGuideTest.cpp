// The guide on its own: its pages, its buttons, and the completions that move it on when the
// taught input has reached the glasses.
#include "preview/ProjectionGuide.h"
#include "services/ProjectionLanguage.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Each test starts with a shown guide on its first page; closes counts the calls of onClose.
class ProjectionGuideTest : public testing::Test {
protected:
    void SetUp() override {
        guide.onClose = [this] { closes += 1; };
        guide.show();
        guide.render();
    }
    // Texts are compared as shown, in whichever language the test machine chose.
    QPushButton* button(const QString& title) const {
        // Searches anew at each call, so no pointer is kept across a page change. A page without
        // the button gives null, which is why tests assert before they click.
        for (QPushButton* found : guide.findChildren<QPushButton*>()) {
            if (found->text() == localized(title)) {
                return found;
            }
        }
        return nullptr;
    }
    QStringList texts() const {
        QStringList shown;
        // Collects the labels found under the guide whether visible or not, leaving out blank
        // ones.
        for (const QLabel* label : guide.findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                shown << label->text();
            }
        }
        return shown;
    }

    ProjectionGuide guide;
    int closes = 0;
};

} // namespace

TEST_F(ProjectionGuideTest, WalksThroughTheFourLessonsToTheClosingPage) {
    const QStringList titles{QStringLiteral("左右选择"), QStringLiteral("确认选项"),
                             QStringLiteral("返回上一级"), QStringLiteral("唤醒 AI 助手")};
    // The index counts from 0 and the shown step from 1. The back button is present on the first
    // page too, but disabled; the fourth skip leads to index 4, the closing page.
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(guide.index, step);
        EXPECT_TRUE(texts().contains(localized(QStringLiteral("第 %1 步，共 4 步").arg(step + 1))));
        EXPECT_TRUE(texts().contains(localized(titles[step])));
        ASSERT_TRUE(button(QStringLiteral("上一步")));
        EXPECT_EQ(button(QStringLiteral("上一步"))->isEnabled(), step > 0);
        ASSERT_TRUE(button(QStringLiteral("跳过")));
        button(QStringLiteral("跳过"))->click();
    }
    EXPECT_EQ(guide.index, 4);
    EXPECT_TRUE(texts().contains(localized(QStringLiteral("已到最后一步"))));
    EXPECT_TRUE(
        texts().contains(localized(QStringLiteral("需要时，可以随时重新打开「操作指南」。"))));
    // Going back from the closing page returns to lesson 4, and skipping that again brings back
    // the page with the finish button.
    button(QStringLiteral("上一步"))->click();
    EXPECT_TRUE(texts().contains(localized(titles[3])));
    button(QStringLiteral("跳过"))->click();

    ASSERT_TRUE(button(QStringLiteral("完成")));
    button(QStringLiteral("完成"))->click();
    EXPECT_TRUE(guide.isHidden());
    EXPECT_EQ(closes, 1);
    // Closing a hidden guide does nothing more.
    guide.close();
    // Moving on after the close must not report a second close either.
    guide.next();
    EXPECT_EQ(closes, 1);
}

// Leaving at lesson 2 hides the guide, reports one close and keeps the index at 1, so leaving does
// not count as moving on.
TEST_F(ProjectionGuideTest, LeavesFromAnyPage) {
    guide.next();
    ASSERT_TRUE(button(QStringLiteral("退出向导")));
    button(QStringLiteral("退出向导"))->click();
    EXPECT_TRUE(guide.isHidden());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(guide.index, 1);
}

// completion() gives a function to run once the input was sent, or an empty one if the current
// page does not teach that input. The function moves the guide on only if the guide has not been
// rendered, moved or closed since it was made.
TEST_F(ProjectionGuideTest, OnlyTheTaughtInputMovesItOnAndOnlyWhileNothingElseHappened) {
    using Action = ProjectionGuide::Action;
    guide.next(); // lesson 2: confirm
    EXPECT_FALSE(guide.completion(Action::back)) << "Esc at the confirm lesson sends back only";
    EXPECT_FALSE(guide.completion(Action::navigate));
    EXPECT_FALSE(guide.completion(Action::assistant));

    const std::function<void()> confirmed = guide.completion(Action::confirm);
    ASSERT_TRUE(confirmed);
    confirmed();
    EXPECT_EQ(guide.index, 2);
    // Were it still valid, it would skip lesson 3 and leave the index at 3.
    confirmed(); // a second run of the same completion is stale
    EXPECT_EQ(guide.index, 2);

    // Lesson 3, back; a render between sending and sent makes the completion stale.
    const std::function<void()> backSent = guide.completion(Action::back);
    ASSERT_TRUE(backSent);
    // The page stays the same here, so comparing the index alone would not reveal that the
    // completion is stale.
    guide.render();
    backSent();
    EXPECT_EQ(guide.index, 2);

    guide.next(); // lesson 4, the assistant
    const std::function<void()> woke = guide.completion(Action::assistant);
    ASSERT_TRUE(woke);
    woke();
    EXPECT_EQ(guide.index, 4);
    EXPECT_FALSE(guide.completion(Action::assistant)) << "the closing page teaches nothing";

    // Back on lesson 4 the assistant is taught again, so a new completion is given; the close then
    // makes it stale and the index stays 3.
    guide.previous();
    const std::function<void()> afterClose = guide.completion(Action::assistant);
    ASSERT_TRUE(afterClose);
    guide.close();
    afterClose();
    EXPECT_EQ(guide.index, 3);
    EXPECT_FALSE(guide.completion(Action::assistant)) << "a hidden guide teaches nothing";
}
