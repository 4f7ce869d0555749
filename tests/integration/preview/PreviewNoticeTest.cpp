// The notice line on its own: how long a notice stays, what a later or an empty one does, and
// that the tool tip keeps the last text once the line cleared.
#include "preview/PreviewNotice.h"
#include "platform/Uptime.h"
#include "services/ProjectionLanguage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t lifetime = 6'000'000'000;

const QString first = QStringLiteral("正在打开电脑摄像头…");
const QString second = QStringLiteral("请让佩戴者面向摄像头");

// Posts `message` and gives the uptime just before and just after, between which its time began.
std::pair<std::uint64_t, std::uint64_t> post(PreviewNotice& notice, const QString& message) {
    const std::uint64_t before = Uptime::nanoseconds();
    notice.post(message);
    return {before, Uptime::nanoseconds()};
}

TEST(PreviewNoticeTest, ANoticeStaysSixSecondsAndALaterOneRestartsTheTime) {
    PreviewNotice notice(nullptr);
    const auto [firstBefore, firstAfter] = post(notice, first);
    EXPECT_EQ(notice.text(), localized(first));
    EXPECT_EQ(notice.toolTip(), localized(first));
    notice.expire(firstBefore + lifetime - 1);
    EXPECT_EQ(notice.text(), localized(first)) << "cleared before its time";

    // The second notice's time starts strictly after the first one's.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return Uptime::nanoseconds() > firstAfter; }, 1s));
    const auto [secondBefore, secondAfter] = post(notice, second);
    notice.expire(firstAfter + lifetime);
    EXPECT_EQ(notice.text(), localized(second)) << "the later notice kept the earlier one's time";
    notice.expire(secondAfter + lifetime);
    EXPECT_EQ(notice.text(), QString());
    EXPECT_EQ(notice.toolTip(), localized(second));

    // Once cleared, nothing waits: a tick long after does not touch a line set since by hand.
    notice.setText(first);
    notice.expire(secondAfter + 10 * lifetime);
    EXPECT_EQ(notice.text(), first);
}

TEST(PreviewNoticeTest, TheEmptyNoticeClearsTheLineAtOnce) {
    PreviewNotice notice(nullptr);
    post(notice, first);
    post(notice, QString());
    EXPECT_EQ(notice.text(), QString());
    EXPECT_EQ(notice.toolTip(), QString());
}

} // namespace
