// Every control message the desktop writes, byte for byte, and the rules for the one active touch
// shared by the desktop and the phone.
#include "track/ControlMessage.h"
#include "track/TouchArbitration.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// Spaces only group the fields for the reader and are dropped before decoding, so two spaces
// between messages mean nothing either.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// An inject-text message as the server reads it: type 1, a 4-byte length, the bytes.
QByteArray textMessage(const QByteArray& utf8) {
    // The length counts UTF-8 bytes, not characters. It is padded to eight hex digits to fill four
    // bytes, high byte first: 300 becomes 12c, then 0000012c.
    return hex("01") +
           QByteArray::fromHex(QByteArray::number(utf8.size(), 16).rightJustified(8, '0')) + utf8;
}

} // namespace

// Numbers are written high byte first. The second byte of a touch is 0 for down, 1 for up and 2
// for move, and only up carries zero pressure. A key press is two messages in one array, down
// followed by up, so a caller sends both at once.
TEST(ControlMessageTest, TouchAndKeyLayouts) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray expected;
    };
    // Text lengths are in bytes: the quote, é, newline, 中 and emoji take 1 + 2 + 1 + 3 + 4 = 11,
    // hence 0000000B. Text is split at 300 bytes without losing any of it: 250 three-byte
    // characters are 750 bytes, sent as 100, 100 and 50 characters. Empty text gives no bytes at
    // all, while an empty clipboard still gives a full message with length 0.
    const Case cases[] = {
        {"down at (100, 200) on 480 x 640",
         ControlMessage::touch(TouchAction::down, {100, 200, 480, 640}),
         hex("02 00 0000000000000000 00000064 000000C8 01E0 0280 FFFF 00000000 00000000")},
        {"move keeps full pressure", ControlMessage::touch(TouchAction::move, {1, 2, 3, 4}),
         hex("02 02 0000000000000000 00000001 00000002 0003 0004 FFFF 00000000 00000000")},
        {"up has no pressure", ControlMessage::touch(TouchAction::up, {479, 639, 480, 640}),
         hex("02 01 0000000000000000 000001DF 0000027F 01E0 0280 0000 00000000 00000000")},
        {"largest values",
         ControlMessage::touch(TouchAction::move, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF}),
         hex("02 02 0000000000000000 FFFFFFFF FFFFFFFF FFFF FFFF FFFF 00000000 00000000")},
        {"confirm", ControlMessage::templePress(TempleKey::confirm),
         hex("00 00 00000042 00000000 00000000  00 01 00000042 00000000 00000000")},
        {"back", ControlMessage::templePress(TempleKey::back),
         hex("00 00 00000004 00000000 00000000  00 01 00000004 00000000 00000000")},
        {"left", ControlMessage::templePress(TempleKey::left),
         hex("00 00 00000015 00000000 00000000  00 01 00000015 00000000 00000000")},
        {"right", ControlMessage::templePress(TempleKey::right),
         hex("00 00 00000016 00000000 00000000  00 01 00000016 00000000 00000000")},
        {"home", ControlMessage::keyPress(ControlMessage::homeKeyCode),
         hex("00 00 00000003 00000000 00000000  00 01 00000003 00000000 00000000")},
        {"any key code", ControlMessage::keyPress(0x01020304),
         hex("00 00 01020304 00000000 00000000  00 01 01020304 00000000 00000000")},
        {"text", ControlMessage::text(QStringLiteral("hello, world!")),
         hex("01 0000000D") + "hello, world!"},
        {"text with quotes, a newline and characters of two to four bytes",
         ControlMessage::text(QStringLiteral("\"é\n中😀")),
         hex("01 0000000B 22 C3A9 0A E4B8AD F09F9880")},
        {"no text, no message", ControlMessage::text(QString()), QByteArray()},
        {"text of exactly the limit", ControlMessage::text(QString(300, QLatin1Char('a'))),
         textMessage(QByteArray(300, 'a'))},
        {"text over the limit goes on in a second message",
         ControlMessage::text(QString(301, QLatin1Char('a'))),
         textMessage(QByteArray(300, 'a')) + textMessage("a")},
        // 299 bytes, then a three-byte character across the limit: it opens the next message.
        {"a cut inside a character moves it whole to the next message",
         ControlMessage::text(QString(299, QLatin1Char('a')) + QStringLiteral("中b")),
         textMessage(QByteArray(299, 'a')) + textMessage("\xE4\xB8\xAD"
                                                         "b")},
        {"a text of many messages keeps every byte in order",
         ControlMessage::text(QString(250, QChar(0x4E2D))),
         textMessage(QString(100, QChar(0x4E2D)).toUtf8()) +
             textMessage(QString(100, QChar(0x4E2D)).toUtf8()) +
             textMessage(QString(50, QChar(0x4E2D)).toUtf8())},
        {"clipboard with paste",
         ControlMessage::setClipboard(QStringLiteral("hello, world!"), 0x0102030405060708, true),
         hex("09 0102030405060708 01 0000000D") + "hello, world!"},
        {"clipboard without paste, first sequence",
         ControlMessage::setClipboard(QStringLiteral("中"), 1, false),
         hex("09 0000000000000001 00 00000003 E4B8AD")},
        {"empty clipboard", ControlMessage::setClipboard(QString(), 2, true),
         hex("09 0000000000000002 01 00000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as spaced hex so that a failure prints readable bytes.
        EXPECT_EQ(c.bytes.toHex(' '), c.expected.toHex(' '));
    }
    // 1 + 1 + 8 + 4 + 4 + 2 + 2 + 2 + 4 + 4 bytes. The size is fixed, so an all-zero position
    // takes as much room as any other.
    EXPECT_EQ(ControlMessage::touch(TouchAction::down, {}).size(), 32);
    // Two messages of 1 + 1 + 4 + 4 + 4 = 14 bytes.
    EXPECT_EQ(ControlMessage::templePress(TempleKey::right).size(), 28);
}

// The clipboard fills one control message at most; what is beyond is cut at a character.
TEST(ControlMessageTest, ClipboardTextIsCutToTheLargestMessage) {
    const int limit = ControlMessage::clipboardLimit;
    // The text limit is the message limit less the 14 bytes before the text: type 1, sequence 8,
    // paste flag 1, length 4. That is 262144 - 14 = 262130. The lengths expected below are worked
    // out from this number.
    ASSERT_EQ(limit, 262130);
    const QByteArray full =
        ControlMessage::setClipboard(QString(limit + 5, QLatin1Char('a')), 7, true);
    EXPECT_EQ(full.size(), ControlMessage::messageLimit);
    // The length field states what is left after the cut, 0x3FFF2 = 262130, not the 262135 bytes
    // passed in. A reader relying on the original length would wait for five bytes that never
    // come.
    EXPECT_EQ(full.left(14).toHex(' '), hex("09 0000000000000007 01 0003FFF2").toHex(' '));
    EXPECT_EQ(full.mid(14), QByteArray(limit, 'a'));
    // A four-byte character that would end two bytes past the limit is left out whole.
    const QByteArray cut = ControlMessage::setClipboard(
        QString(limit - 2, QLatin1Char('a')) + QStringLiteral("😀"), 7, false);
    // The text before the emoji ends at 262128 and its four bytes would reach 262132, so the
    // message ends two bytes short instead of holding half a character. Unlike long typed text,
    // the remainder does not go into a second message.
    EXPECT_EQ(cut.size(), ControlMessage::messageLimit - 2);
    EXPECT_EQ(cut.mid(10, 4).toHex(' '), hex("0003FFF0").toHex(' '));
    EXPECT_EQ(cut.mid(14), QByteArray(limit - 2, 'a'));
}

// All steps run in order on one TouchArbitration, so each row depends on the touch left by the
// rows before it. Adding or moving a row can change what later rows should expect, including the
// final state checked after the loop.
TEST(TouchArbitrationTest, OneTouchAtATimeAndOnlyItsOwnerMovesIt) {
    constexpr auto desktop = InputOwner::desktop;
    constexpr auto phone = InputOwner::phone;
    struct Step {
        const char* name;
        // An input, or a lift (of one owner's touch, or of any touch) when `lift` is set.
        TouchAction action;
        TouchPosition position;
        // Has no effect on a lift with `liftAny` set.
        InputOwner owner;
        bool lift;
        // Read only when `lift` is set.
        bool liftAny;
        // What the step must give: sent for an input, a lifted position for a lift.
        bool sent;
        // The last accepted position of the touch that was lifted, or empty when there was none to
        // lift.
        std::optional<TouchPosition> lifted;
    };
    const TouchPosition a{10, 20, 480, 640};
    const TouchPosition b{30, 40, 480, 640};
    const TouchPosition c{50, 60, 480, 640};
    // The same point as `a` with width and height swapped, so only the size can cause its refusal.
    const TouchPosition rotated{10, 20, 640, 480};
    // A refused input leaves the held touch as it was: the phone goes down at `a`, moves to `c`,
    // the desktop is refused twice at `b`, and the lift still returns `c`. A lift for one owner
    // gives nothing while the other holds the touch, and a second lift gives nothing because the
    // first ended it.
    const Step steps[] = {
        {"move without a touch", TouchAction::move, a, desktop, false, false, false, {}},
        {"up without a touch", TouchAction::up, a, phone, false, false, false, {}},
        {"desktop down", TouchAction::down, a, desktop, false, false, true, {}},
        {"phone down while the desktop's is down",
         TouchAction::down,
         b,
         phone,
         false,
         false,
         false,
         {}},
        {"phone move of a touch it does not hold",
         TouchAction::move,
         b,
         phone,
         false,
         false,
         false,
         {}},
        {"phone up of a touch it does not hold",
         TouchAction::up,
         b,
         phone,
         false,
         false,
         false,
         {}},
        {"desktop move", TouchAction::move, b, desktop, false, false, true, {}},
        {"desktop move for the old size",
         TouchAction::move,
         rotated,
         desktop,
         false,
         false,
         false,
         {}},
        {"releasing the phone's touch leaves the desktop's",
         {},
         {},
         phone,
         true,
         false,
         false,
         std::nullopt},
        {"desktop up", TouchAction::up, b, desktop, false, false, true, {}},
        {"down for another video size", TouchAction::down, rotated, phone, false, false, false, {}},
        {"phone down", TouchAction::down, a, phone, false, false, true, {}},
        {"phone move", TouchAction::move, c, phone, false, false, true, {}},
        {"desktop drag during the phone's touch",
         TouchAction::down,
         b,
         desktop,
         false,
         false,
         false,
         {}},
        {"desktop move during the phone's touch",
         TouchAction::move,
         b,
         desktop,
         false,
         false,
         false,
         {}},
        {"the phone's channel closes: up at its last position",
         {},
         {},
         phone,
         true,
         false,
         false,
         c},
        {"only once", {}, {}, phone, true, false, false, std::nullopt},
        {"desktop down again", TouchAction::down, a, desktop, false, false, true, {}},
        {"a size announcement lifts any touch", {}, {}, desktop, true, true, false, a},
        {"the lifted touch cannot move", TouchAction::move, b, desktop, false, false, false, {}},
        {"phone down after the size change", TouchAction::down, c, phone, false, false, true, {}},
        {"closing the channel drops it", {}, {}, desktop, true, true, false, c},
        {"then a new touch may start", TouchAction::down, b, desktop, false, false, true, {}},
    };
    TouchArbitration arbitration;
    int refused = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.lift) {
            // An empty owner lifts the touch whoever holds it.
            EXPECT_EQ(arbitration.lift(step.liftAny ? std::nullopt : std::optional(step.owner)),
                      step.lifted);
        } else {
            // The video size stays 480 x 640 throughout; a position made for another size is
            // refused even from the touch's owner.
            EXPECT_EQ(arbitration.accept(step.action, step.position, step.owner, 480, 640),
                      step.sent);
            // Counts inputs only, including a move or up with no touch down. A lift that finds
            // nothing is not a refusal.
            refused += step.sent ? 0 : 1;
        }
    }
    EXPECT_EQ(arbitration.refused(), refused);
    // The last row leaves a touch down; without one, the dereference below would be invalid.
    ASSERT_TRUE(arbitration.active());
    // A touch is equal only when both its owner and its latest position match.
    EXPECT_EQ(*arbitration.active(), (TouchArbitration::Touch{InputOwner::desktop, b}));
}
