// The pointer recogniser on its own: scripted presses, drags, releases, scrolls and answers to the
// launcher-menu question, with the keys and touches they become.
#include "render/PreviewGestures.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>
#include <variant>

using namespace std::chrono_literals;

namespace {

struct Press {
    double x, y;
    int ms; // time of the press
};
struct Drag {
    double x, y;
};
struct Release {
    double x, y;
};
// The glasses' answer to the question the last asking press put out.
struct Answer {
    bool temple;
};
struct Scroll {
    double dx, dy;
    Qt::ScrollPhase phase;
    // Set for natural scrolling; the same movement then gives the opposite key.
    bool inverted = false;
};
using Step = std::variant<Press, Drag, Release, Answer, Scroll>;

struct Case {
    const char* name;
    std::vector<Step> script;
    std::vector<std::string> expected;
    // Most scripts leave temple mode on; those answered with false have to say so.
    bool templeModeAfter = true;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// failures then show the name instead of the raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string describe(TempleKey key) {
    switch (key) {
    case TempleKey::confirm:
        return "confirm";
    case TempleKey::back:
        return "back";
    case TempleKey::left:
        return "left";
    case TempleKey::right:
        return "right";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

std::string describe(TouchAction action, QPointF at) {
    // Indexed by the numeric value of the action, so the order here has to match the order of
    // TouchAction.
    const char* names[] = {"down", "up", "move"};
    return std::string(names[static_cast<int>(action)]) + " " + std::to_string(int(at.x())) + "," +
           std::to_string(int(at.y()));
}

class PreviewGesturesTest : public testing::TestWithParam<Case> {};

// Plays one script into a fresh recogniser and records its keys and touches as text in one list,
// so that their order is compared too. Time-outs need the event loop, which runs while waitUntil
// waits.
TEST_P(PreviewGesturesTest, TurnsPointerEventsIntoKeysAndTouches) {
    PreviewGestures gestures;
    std::vector<std::string> seen;
    std::function<void(std::optional<bool>)> reply;
    int questions = 0;
    gestures.templeKey = [&](TempleKey key) { seen.push_back(describe(key)); };
    gestures.touch = [&](TouchAction action, QPointF at) { seen.push_back(describe(action, at)); };
    // The reply is kept rather than called, so a script decides whether the answer comes before
    // the drags, after the release or not at all.
    gestures.askTempleMode = [&](std::function<void(std::optional<bool>)> next) {
        questions += 1;
        reply = std::move(next);
        return true;
    };

    // Press times are in nanoseconds: 120 ms in a script becomes 5,120,000,000. Drags and releases
    // carry no time.
    constexpr std::uint64_t origin = 5'000'000'000;
    for (const Step& step : GetParam().script) {
        if (const auto* press = std::get_if<Press>(&step)) {
            gestures.press({press->x, press->y}, origin + std::uint64_t(press->ms) * 1'000'000);
        } else if (const auto* drag = std::get_if<Drag>(&step)) {
            gestures.drag({drag->x, drag->y});
        } else if (const auto* release = std::get_if<Release>(&step)) {
            gestures.release({release->x, release->y});
        } else if (const auto* answer = std::get_if<Answer>(&step)) {
            // Calling an empty std::function would throw; this names the mistake in the script
            // instead.
            ASSERT_TRUE(reply) << "no question was asked";
            // The stored reply is emptied before the call, so one question cannot be answered
            // twice, and a question asked during the call keeps its new reply.
            std::exchange(reply, nullptr)(answer->temple);
        } else if (const auto* scroll = std::get_if<Scroll>(&step)) {
            gestures.scroll({scroll->dx, scroll->dy}, scroll->phase, scroll->inverted);
        }
    }

    const std::vector<std::string>& expected = GetParam().expected;
    // The result is not checked, because the comparison below shows what is missing. With nothing
    // expected it is true at once, which is why the second wait is needed.
    TestSupport::waitUntil([&] { return seen.size() >= expected.size(); }, 10s);
    // Whatever the script left pending (an unanswered question's time-out, then a click's wait
    // for a second click) expires before this later timer of the same kind.
    const int pending = 240 + QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50;
    bool settled = false;
    QTimer::singleShot(pending, Qt::PreciseTimer, [&] { settled = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return settled; }, 10s));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(gestures.templeMode, GetParam().templeModeAfter);
}

// The scripts lie on both sides of the limits: a release 3, 2 away from the press is a click, 12
// to the side is nothing and 40 to the side is a swipe. A move of 30, 50 is more vertical than
// horizontal and gives no key. A double click gives "back" alone, so the first click's "confirm"
// has to be held until no second click can follow. Scrolling by -80 in all, within one gesture,
// still gives a single key.
const Case cases[] = {
    {"Click", {Press{100, 100, 0}, Answer{true}, Release{103, 102}}, {"confirm"}},
    {"DoubleClick",
     {Press{100, 100, 0}, Answer{true}, Release{100, 100}, Press{101, 100, 120}, Release{101, 100}},
     {"back"}},
    {"DragRight", {Press{100, 100, 0}, Answer{true}, Drag{120, 104}, Release{140, 108}}, {"right"}},
    {"DragLeft", {Press{100, 100, 0}, Answer{true}, Release{60, 80}}, {"left"}},
    {"MostlyVerticalDragIsNothing", {Press{100, 100, 0}, Answer{true}, Release{130, 150}}, {}},
    {"ShortWobbleIsNeitherClickNorSwipe",
     {Press{100, 100, 0}, Answer{true}, Release{112, 100}},
     {}},
    {"TouchModeAnsweredAtOnce",
     {Press{10, 20, 0}, Answer{false}, Drag{30, 20}, Drag{50, 25}, Release{50, 25}},
     {"down 10,20", "move 30,20", "move 50,25", "up 50,25"},
     false},
    {"HeldUntilTheAnswerKeepingOnlyTheNewestDrag",
     {Press{10, 20, 0}, Drag{30, 20}, Drag{50, 25}, Release{50, 25}, Answer{false}},
     {"down 10,20", "move 50,25", "up 50,25"},
     false},
    {"HeldSwipeInTempleMode",
     {Press{100, 100, 0}, Drag{80, 100}, Release{50, 100}, Answer{true}},
     {"left"}},
    {"UnansweredQuestionKeepsTheMode", {Press{100, 100, 0}, Release{100, 100}}, {"confirm"}},
    {"ScrollSwipesOnce",
     {Scroll{0, 0, Qt::ScrollBegin}, Scroll{-20, 2, Qt::ScrollUpdate},
      Scroll{-20, 2, Qt::ScrollUpdate}, Scroll{-40, 0, Qt::ScrollUpdate}},
     {"right"}},
    {"NaturalScrollSwipesTheOtherWay",
     {Scroll{0, 0, Qt::ScrollBegin}, Scroll{-40, 0, Qt::ScrollUpdate, true}},
     {"left"}},
    {"MomentumAndVerticalScrollsAreNothing",
     {Scroll{0, 0, Qt::ScrollBegin}, Scroll{-10, 50, Qt::ScrollUpdate},
      Scroll{-60, 0, Qt::ScrollMomentum}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Gestures, PreviewGesturesTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants them unique, which is why the case names have no
                             // blanks.
                             return std::string(info.param.name);
                         });

} // namespace
