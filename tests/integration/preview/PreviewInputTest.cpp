// The preview's pointer gestures and keys, driven with Qt's own events into the real view and
// window: what each gesture becomes, when, and what the window takes or passes on.
#include "PreviewPictures.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The defaulted comparison goes member by member, so a recorded list of touches can be checked
// against an expected one in a single EXPECT_EQ.
struct Touch {
    TouchAction action;
    QPointF point;
    bool operator==(const Touch&) const = default;
};

// Sends synthetic mouse and wheel events into a view that is never shown, and records what its two
// handlers receive: touches for an app, or temple keys. The view asks for the mode through
// resolveTempleMode, so each test decides what the reply is and when it comes.
class PointerGestureTest : public testing::Test {
protected:
    void SetUp() override {
        if (!PreviewPictures::haveDisplay()) {
            // GTEST_SKIP returns from SetUp and the test body does not run, so no test meets a
            // null view.
            GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
        }
        view = std::make_unique<GLPreviewView>(GLPreviewRenderer::surfaceFormat());
        view->resize(400, 300);
        view->handleTouch = [this](TouchAction action, QPointF point) {
            touches.push_back({action, point});
        };
        view->handleTempleKey = [this](TempleKey key) { keys.push_back(key); };
        // The glasses answer on the main queue a little later, as the track does.
        view->resolveTempleMode = [this](std::function<void(std::optional<bool>)> reply) {
            // Counted before looking at the answer, so a question left without a reply keeps
            // `questions` ahead of `answered`.
            questions += 1;
            if (answer) {
                // The answer is copied when the question is asked, so changing `answer` later does
                // not alter a reply already on its way. The timer needs a running event loop: a
                // press returns before its reply arrives.
                QTimer::singleShot(5, [this, reply, value = *answer] {
                    reply(value);
                    // Raised only after the reply has run, so once it equals `questions` the view
                    // has already dealt with the answer.
                    answered += 1;
                });
            }
        };
    }

    void mouse(QEvent::Type type, QPointF at) {
        // Qt reports the buttons still down after the event, hence none for a release, while the
        // left button counts as held during a press or a move.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, at, Qt::LeftButton, held, Qt::NoModifier);
        // sendEvent delivers before it returns, so whatever the view does directly is visible on
        // the next line. Only replies and timers need a wait.
        QCoreApplication::sendEvent(view.get(), &event);
    }
    void press(QPointF at) { mouse(QEvent::MouseButtonPress, at); }
    void drag(QPointF at) { mouse(QEvent::MouseMove, at); }
    void release(QPointF at) { mouse(QEvent::MouseButtonRelease, at); }
    void scroll(QPoint pixels, Qt::ScrollPhase phase, bool inverted = false) {
        // The same numbers serve as pixel delta and angle delta. `inverted` is the flag Qt sets
        // for natural scrolling.
        QWheelEvent event(QPointF(50, 50), QPointF(50, 50), pixels, pixels, Qt::NoButton,
                          Qt::NoModifier, phase, inverted);
        QCoreApplication::sendEvent(view.get(), &event);
    }
    // A window for something that must not happen; answers, time-outs and click timers run
    // meanwhile.
    void settle(std::chrono::milliseconds time) {
        // The condition never holds, so the full time passes, and the result is ignored because
        // running out of time is the purpose.
        TestSupport::waitUntil([] { return false; }, time);
    }
    // Read from Qt's style hints and not fixed, so the waits follow the platform's own setting.
    std::chrono::milliseconds doubleClick() const {
        return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    }

    std::unique_ptr<GLPreviewView> view;
    std::vector<Touch> touches;
    std::vector<TempleKey> keys;
    // True means temple mode and false means an app is in front. Empty means that the question
    // gets no reply.
    std::optional<bool> answer = true;
    int questions = 0;
    int answered = 0;
};

} // namespace

TEST_F(PointerGestureTest, ClicksBecomeConfirmAfterTheDoubleClickIntervalAndDoubleClicksBack) {
    press({100, 100});
    QElapsedTimer clock;
    // Started before the release, so the time measured cannot come out shorter than a wait that
    // begins with the release.
    clock.start();
    release({102, 101}); // within the click's jitter
    // A window for an early confirm.
    settle(50ms);
    // The reply takes 5 ms, so by now the mode is known and only the wait for a second click can
    // be holding the confirm back.
    EXPECT_TRUE(keys.empty()) << "confirm must wait for a possible second click";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !keys.empty(); }, 10s));
    EXPECT_GE(clock.elapsed(), doubleClick().count());
    EXPECT_EQ(keys, std::vector{TempleKey::confirm});

    keys.clear();
    press({100, 100});
    release({100, 100});
    // The second click straight after the first: any pause here only risks passing the
    // double-click time on a loaded machine.
    press({100, 100});
    release({100, 100});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !keys.empty(); }, 10s));
    // A window for the first click's confirm.
    settle(doubleClick() + 200ms);
    // Comparing the whole list shows both that back came once and that neither click added a
    // confirm.
    EXPECT_EQ(keys, std::vector{TempleKey::back});
    EXPECT_TRUE(touches.empty());
}

TEST_F(PointerGestureTest, DragsInTempleModeAreSwipesOnlyWhenLongAndMostlyHorizontal) {
    struct Case {
        const char* name;
        QPointF to;
        std::vector<TempleKey> expected;
    };
    // The first two cases bracket the rule from above and the last two from below: 30 across with
    // 10 down counts, 20 across is too short, and 30 straight down has the length but not the
    // direction.
    const Case cases[] = {
        {"30 right, 10 down: a swipe right", {130, 110}, {TempleKey::right}},
        {"40 left: a swipe left", {60, 100}, {TempleKey::left}},
        {"20 right: nothing", {120, 100}, {}},
        {"30 down: nothing", {100, 130}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.clear();
        press({100, 100});
        // Answered: temple mode.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return answered == questions; }, 10s));
        drag(c.to);
        release(c.to);
        // For the cases that expect nothing this holds at once, as any size is at least 0. The
        // pause after it is what gives a wrong key time to appear.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return keys.size() >= c.expected.size(); }, 10s));
        // A window for a confirm or a second swipe.
        settle(doubleClick() + 100ms);
        EXPECT_EQ(keys, c.expected);
    }
    EXPECT_TRUE(touches.empty());
}

TEST_F(PointerGestureTest, EventsHeldForTheAnswerReplayInOrderWithTheAnsweredMode) {
    answer.reset();
    std::function<void(std::optional<bool>)> pending;
    view->resolveTempleMode = [&](std::function<void(std::optional<bool>)> reply) {
        // Keeps the reply instead of calling it, so the test can send a whole gesture before the
        // mode is known and pick the moment of the answer.
        pending = std::move(reply);
    };
    press({100, 100});
    drag({110, 100});
    drag({120, 105});
    release({125, 105});
    EXPECT_TRUE(touches.empty());
    ASSERT_TRUE(pending);
    pending(false); // an app is in front
    // Four events went in and three come out: the held moves collapse into the latest, so {110,
    // 100} is gone and {120, 105} stands for both.
    const std::vector<Touch> expected{{TouchAction::down, {100, 100}},
                                      {TouchAction::move, {120, 105}},
                                      {TouchAction::up, {125, 105}}};
    // Checked with no wait in between, so the replay has to happen inside the call to `pending`.
    EXPECT_EQ(touches, expected);
    EXPECT_FALSE(view->templeMode());

    // No answer within the time-out: the mode stays and the held events go with it.
    touches.clear();
    // Emptied so that the next press has to store a new reply of its own.
    pending = nullptr;
    press({10, 10});
    release({10, 10});
    // A window for the held events to go before the time-out.
    settle(100ms);
    EXPECT_TRUE(touches.empty());
    // The mode is still false from the first answer, so the click comes out as a down and an up
    // and not as a confirm.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return touches.size() == 2; }, 5s));
    EXPECT_EQ(touches.front().action, TouchAction::down);
    // A late answer changes nothing any more.
    pending(true);
    // The late reply says true while the mode is false, so a view that still listened to it would
    // show here.
    EXPECT_FALSE(view->templeMode());
    EXPECT_TRUE(keys.empty());
}

TEST_F(PointerGestureTest, TrackpadScrollsGiveOneSwipeWithTheNaturalScrollingSign) {
    struct Case {
        const char* name;
        bool inverted;
        std::vector<std::pair<int, Qt::ScrollPhase>> deltas;
        std::vector<TempleKey> expected;
    };
    // The horizontal deltas add up over a gesture. In the first case -20 and -20 reach -40 and
    // give the swipe, and the third -20 adds no second one. In the slow case -10, -10 and -12 make
    // -32, so the end phase's own delta has to count. In the last case only -5 comes from the
    // fingers, and the 100 of momentum is left out.
    const Case cases[] = {
        {"-40 without natural scrolling: right",
         false,
         {{0, Qt::ScrollBegin},
          {-20, Qt::ScrollUpdate},
          {-20, Qt::ScrollUpdate},
          {-20, Qt::ScrollUpdate},
          {0, Qt::ScrollEnd}},
         {TempleKey::right}},
        {"-40 with natural scrolling: left",
         true,
         {{0, Qt::ScrollBegin}, {-20, Qt::ScrollUpdate}, {-20, Qt::ScrollUpdate}},
         {TempleKey::left}},
        {"a slow swipe reaching 32 only in its end phase",
         false,
         {{0, Qt::ScrollBegin},
          {-10, Qt::ScrollUpdate},
          {-10, Qt::ScrollUpdate},
          {-12, Qt::ScrollEnd}},
         {TempleKey::right}},
        {"momentum after the fingers lifted",
         false,
         {{0, Qt::ScrollBegin},
          {-5, Qt::ScrollEnd},
          {-50, Qt::ScrollMomentum},
          {-50, Qt::ScrollMomentum}},
         {}},
    };
    // The cases share one view, and the second stops without an end phase. The third therefore
    // also relies on ScrollBegin starting a fresh sum.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.clear();
        for (const auto& [dx, phase] : c.deltas) {
            scroll(QPoint(dx, 0), phase, c.inverted);
        }
        // No event loop runs between the scrolls and this check, so the swipe must be reported
        // while the wheel event is being handled.
        EXPECT_EQ(keys, c.expected);
    }
}

namespace {

// Sends key events to a real preview window and records the temple keys and assistant wakes it
// reports. Event times are set by hand, so a long press takes no real time.
class PreviewKeyboardTest : public testing::Test {
protected:
    void SetUp() override {
        if (!PreviewPictures::haveDisplay()) {
            GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
        }
        window = std::make_unique<PreviewWindow>();
        // Asking for the id creates the native window. Without it windowHandle() would be null and
        // key() would have nothing to send to.
        window->winId();
        window->controlsGlasses = true;
        window->handleTempleKey = [this](TempleKey key) { keys.push_back(key); };
        window->wakeAssistant = [this] { wakes += 1; };
    }

    // A key as Qt hands it to the window.
    void key(QEvent::Type type, int code, ulong milliseconds,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        QKeyEvent event(type, code, modifiers, QString(), repeat);
        event.setTimestamp(milliseconds);
        // Goes to the QWindow and not to the widget, so the event takes Qt's own route from the
        // native window to the widgets.
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    }

    std::unique_ptr<PreviewWindow> window;
    std::vector<TempleKey> keys;
    int wakes = 0;
};

} // namespace

TEST_F(PreviewKeyboardTest, KeysBecomeTempleKeysOnceAndALongSpacePressWakesTheAssistant) {
    key(QEvent::KeyPress, Qt::Key_Right, 0, Qt::KeypadModifier);
    key(QEvent::KeyPress, Qt::Key_Right, 30, Qt::KeypadModifier, true);
    key(QEvent::KeyPress, Qt::Key_Right, 60, Qt::KeypadModifier, true);
    key(QEvent::KeyPress, Qt::Key_Return, 100);
    key(QEvent::KeyPress, Qt::Key_Enter, 110, Qt::KeypadModifier);
    key(QEvent::KeyPress, Qt::Key_Escape, 120);
    key(QEvent::KeyPress, Qt::Key_Left, 130);
    // Seven presses give five keys: the two repeats of Right add nothing, Return and Enter both
    // confirm, and the keypad modifier makes no difference.
    EXPECT_EQ(keys, (std::vector{TempleKey::right, TempleKey::confirm, TempleKey::confirm,
                                 TempleKey::back, TempleKey::left}));

    struct Case {
        const char* name;
        ulong held;
        Qt::KeyboardModifiers atRelease;
        bool resign;
        int wakes;
    };
    // The first two cases fix the limit at 500 ms, inclusive. The other two are held for 800 ms,
    // long enough to wake, so their 0 can only come from the modifier or the lost activation.
    const Case cases[] = {
        {"held 0.49 s", 490, Qt::NoModifier, false, 0},
        {"held 0.5 s", 500, Qt::NoModifier, false, 1},
        {"released with Shift held", 800, Qt::ShiftModifier, false, 0},
        {"the window lost key status meanwhile", 800, Qt::NoModifier, true, 0},
    };
    ulong now = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wakes = 0;
        key(QEvent::KeyPress, Qt::Key_Space, now);
        // The repeat must not restart the hold: counted from here, the 500 ms case would measure
        // only 400 and would not wake.
        key(QEvent::KeyPress, Qt::Key_Space, now + 100, Qt::NoModifier, true);
        if (c.resign) {
            QEvent deactivate(QEvent::WindowDeactivate);
            QCoreApplication::sendEvent(window.get(), &deactivate);
        }
        key(QEvent::KeyRelease, Qt::Key_Space, now + c.held, c.atRelease);
        EXPECT_EQ(wakes, c.wakes);
        // Moves each case well past the one before: the first press is at 1000 and its release at
        // 1490, the second at 6000 and 6500.
        now += 5000;
    }
}

TEST_F(PreviewKeyboardTest, KeysPassOnWhileTheGlassesCannotBeControlled) {
    window->controlsGlasses = false;
    const std::pair<int, Qt::KeyboardModifiers> unused[] = {
        {Qt::Key_Right, Qt::NoModifier},
        {Qt::Key_Return, Qt::NoModifier},
        {Qt::Key_Escape, Qt::NoModifier},
        {Qt::Key_Space, Qt::NoModifier},
        {Qt::Key_F, Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier},
        {Qt::Key_S, Qt::ShiftModifier | Qt::ControlModifier},
    };
    for (const auto& [code, modifiers] : unused) {
        // Calls the handler directly, because its result is the point: false means the window
        // leaves the key to others.
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        EXPECT_FALSE(window->handleProjectionKey(event)) << code;
    }
    EXPECT_TRUE(keys.empty());
    // Full screen works before the glasses can be controlled, and a repeat does not toggle.
    QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    EXPECT_TRUE(window->handleProjectionKey(f11));
    EXPECT_TRUE(window->isFullScreen());
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier | Qt::MetaModifier, QString(),
                     true);
    // The repeat is taken, so it is not passed on, yet the window stays in full screen.
    EXPECT_TRUE(window->handleProjectionKey(repeat));
    EXPECT_TRUE(window->isFullScreen());
    QKeyEvent toggle(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_TRUE(window->handleProjectionKey(toggle));
    // F11 entered full screen and Ctrl+Meta+F leaves it, so both shortcuts switch the same state.
    EXPECT_FALSE(window->isFullScreen());
}
