/*
 * Runs hand-written card lists through the address choice of a desktop invitation, then through
 * the invitation itself, and last asks the real machine for its list. The choice is fed plain
 * entries, so these cases depend on no network hardware; the system list has its own test. An
 * empty choice matters to the caller: creating the invitation must then throw instead of offering
 * nothing.
 */
#include "pairing/InvitationAddresses.h"
#include "pairing/DesktopInvitation.h"
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>
#include <system_error>

using InvitationAddresses::Entry;

namespace {

Entry card(const char* name, const char* address, bool up = true) {
    // The third field marks an IPv4 entry and is fixed to true here; the one IPv6 entry in these
    // tests is built by hand.
    return Entry{QString::fromLatin1(name), up, true, QString::fromLatin1(address)};
}

} // namespace

TEST(InvitationAddressesTest, OffersUpIPv4CardsWithoutVirtualLoopbackLinkLocalOrRepeats) {
    const std::vector<Entry> entries{
        card("lo", "127.0.0.1"),
        card("enp3s0", "192.168.1.20"),
        card("docker0", "172.17.0.1"),
        card("veth12ab", "10.200.0.1"),
        card("br-5f2e", "172.18.0.1"),
        card("virbr0", "192.168.122.1"),
        card("tun0", "10.8.0.2"),
        card("tap0", "10.9.0.2"),
        card("wlp2s0", "169.254.10.3"),  // link-local
        card("eth0", "192.168.1.20"),    // the same address again
        card("eth1", "10.0.0.7", false), // down
        Entry{"wlan0", true, false, {}}, // IPv6 entry of a card
        card("wlan0", ""),               // conversion failed
        card("en-vt0", "10.77.0.1"),
        card("wlan0", "192.168.8.4"),
        card("en1", "127.0.1.1"), // loopback range on a card
    };
    EXPECT_EQ(InvitationAddresses::select(entries),
              (QStringList{"192.168.1.20", "10.77.0.1", "192.168.8.4"}));
}

TEST(InvitationAddressesTest, KeepsTheFirstEightOfTen) {
    std::vector<Entry> entries;
    QStringList expected;
    for (int i = 1; i <= 10; ++i) {
        const QString address = QStringLiteral("10.0.0.%1").arg(i);
        entries.push_back(Entry{QStringLiteral("eth%1").arg(i), true, true, address});
        if (i <= 8) {
            expected << address;
        }
    }
    EXPECT_EQ(InvitationAddresses::select(entries), expected);
}

TEST(InvitationAddressesTest, NoUsableAddressRefusesTheInvitationWithNetworkDown) {
    SerialQueue queue("com.qorvi.vistrel.invite");
    for (const std::vector<Entry>& entries :
         {std::vector<Entry>{}, std::vector<Entry>{card("lo", "127.0.0.1")},
          std::vector<Entry>{card("en0", "169.254.3.4"), card("docker0", "172.17.0.1")}}) {
        try {
            // The choice is passed as a callable, so the error must come out of create itself. An
            // exception of another type would escape the catch and fail the test.
            DesktopInvitation::create(queue, [&] { return InvitationAddresses::select(entries); });
            ADD_FAILURE() << "an invitation without a usable address";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), ENETDOWN);
        }
    }
}

TEST(InvitationAddressesTest, TheSystemListHoldsTheLoopbackCard) {
    // Every Linux machine has lo; the conversion to numeric text must have worked for it.
    const auto entries = InvitationAddresses::system();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const Entry& entry) {
        return entry.ipv4 && entry.up && entry.address == QLatin1String("127.0.0.1");
    }));
}
