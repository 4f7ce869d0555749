/*
 * Checks the parser that turns one 12-byte record into a preview event, or into nothing when the
 * record is malformed. Each case pairs a record, written as hex, with the result it must give. As
 * the cases lay it out, a record is a kind byte, a zero byte and five big-endian 16-bit numbers:
 * x, y, width, height and a key code. Touch, menu-state and swipe records are refused when a
 * number they have no use for is not zero.
 */
#include "media/PhonePreviewEvent.h"

#include <gtest/gtest.h>

namespace {

using Event = PhonePreviewEvent;

// An event of nullopt means that parse must refuse the record.
struct RecordCase {
    // Ends up in the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    QByteArray hex;
    std::optional<Event> event;
};

class PhonePreviewEventParse : public testing::TestWithParam<RecordCase> {};

TEST_P(PhonePreviewEventParse, ReadsOneRecord) {
    EXPECT_EQ(Event::parse(QByteArray::fromHex(GetParam().hex)), GetParam().event);
}

Event touch(TouchAction action) {
    return Event{Event::Touch{action, TouchPosition{100, 200, 1000, 2000}}};
}

// In touchDown, 0064 is x = 100, 00c8 is y = 200, 03e8 is width 1000 and 07d0 is height 2000.
// Positions count from zero, so x = 999 (03e7) is the last one accepted and 1000 is refused. Kind
// 6 takes the left and right codes but not the back code, which kind 4 does take.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhonePreviewEventParse,
    testing::Values(
        RecordCase{"touchDown", "0000006400c803e807d00000", touch(TouchAction::down)},
        RecordCase{"touchUp", "0100006400c803e807d00000", touch(TouchAction::up)},
        RecordCase{"touchMove", "0200006400c803e807d00000", touch(TouchAction::move)},
        RecordCase{"touchLastPixel", "000003e707cf03e807d00000",
                   Event{Event::Touch{TouchAction::down, TouchPosition{999, 1999, 1000, 2000}}}},
        RecordCase{"touchXAtWidth", "000003e800c803e807d00000", std::nullopt},
        RecordCase{"touchYAtHeight", "0000006407d003e807d00000", std::nullopt},
        RecordCase{"touchZeroWidth", "0000000000c8000007d00000", std::nullopt},
        RecordCase{"touchZeroHeight", "00000064000003e800000000", std::nullopt},
        RecordCase{"touchWithKeyCode", "0000006400c803e807d00001", std::nullopt},
        RecordCase{"secondByteNotZero", "0001006400c803e807d00000", std::nullopt},
        RecordCase{"templeBack", "040000000000000000000004", Event{Event::Temple{TempleKey::back}}},
        RecordCase{"templeLeft", "040000000000000000000015", Event{Event::Temple{TempleKey::left}}},
        RecordCase{"templeRight", "040000000000000000000016",
                   Event{Event::Temple{TempleKey::right}}},
        RecordCase{"templeConfirm", "040000000000000000000042",
                   Event{Event::Temple{TempleKey::confirm}}},
        RecordCase{"wake", "0400000000000000000000e0", Event{Event::Wake{}}},
        RecordCase{"keyOtherCode", "040000000000000000000005", std::nullopt},
        RecordCase{"menuState", "050000000000000000000000", Event{Event::MenuState{}}},
        RecordCase{"menuStateNonZeroByte", "050000000000000000010000", std::nullopt},
        RecordCase{"menuStateNonZeroLastByte", "050000000000000000000001", std::nullopt},
        RecordCase{"swipeLeft", "060000000000000000000015", Event{Event::Swipe{TempleKey::left}}},
        RecordCase{"swipeRight", "060000000000000000000016", Event{Event::Swipe{TempleKey::right}}},
        RecordCase{"swipeBackCode", "060000000000000000000004", std::nullopt},
        RecordCase{"swipeWithPosition", "060000010000000000000015", std::nullopt},
        RecordCase{"kindThree", "030000000000000000000004", std::nullopt},
        RecordCase{"kindSeven", "070000000000000000000015", std::nullopt},
        RecordCase{"elevenBytes", "0500000000000000000000", std::nullopt},
        RecordCase{"thirteenBytes", "05000000000000000000000000", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
