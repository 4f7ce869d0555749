#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Which of the computer's IPv4 addresses the desktop invitation offers to the phone.
namespace InvitationAddresses {

// One entry of the system's interface-address list, reduced to what the choice needs.
struct Entry {
    QString name;
    bool up = false;
    bool ipv4 = false;
    QString address; // numeric host text; empty when it could not be converted
};

// The interface-address list of this machine (getifaddrs).
std::vector<Entry> system();

// Up IPv4 entries of wired or wireless cards ("en", "eth", "wl" names; virtual ones such as
// veth, docker or bridges never match), without loopback, link-local and repeated addresses,
// in list order, at most eight.
QStringList select(const std::vector<Entry>& entries);

// The seam for tests: the addresses an invitation offers and listens on.
using Offer = std::function<QStringList()>;

// select of this machine's list.
QStringList offered();

} // namespace InvitationAddresses
