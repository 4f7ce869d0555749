/*
 * Reads the machine's interface addresses and narrows them to the ones to offer. system copies the
 * C list into plain entries, and select filters those without touching the system, so it also
 * works on entries made by hand. offered joins the two.
 */
#include "pairing/InvitationAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace InvitationAddresses {

namespace {

constexpr int addressLimit = 8;

// Kernel and systemd names of real cards: en* (predictable names such as enp3s0, wlp2s0 start
// "en"/"wl"), eth* and wl* (classic names). Virtual links (veth*, docker*, br-*, virbr*, tun*,
// tap*) start otherwise.
bool isCardName(const QString& name) {
    return name.startsWith(QLatin1String("en")) || name.startsWith(QLatin1String("eth")) ||
           name.startsWith(QLatin1String("wl"));
}

} // namespace

std::vector<Entry> system() {
    std::vector<Entry> entries;
    ifaddrs* list = nullptr;
    // A failed call looks the same as a machine without interfaces: the list is empty, and so is
    // what offered returns.
    if (getifaddrs(&list) != 0) {
        return entries;
    }
    // An interface comes up once for each of its addresses, and ifa_addr can be null, so the
    // family is read only after that check.
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        Entry entry{QString::fromLocal8Bit(item->ifa_name),
                    (item->ifa_flags & IFF_UP) != 0,
                    item->ifa_addr && item->ifa_addr->sa_family == AF_INET,
                    {}};
        if (entry.ipv4) {
            char host[NI_MAXHOST] = {};
            // The length passed fits IPv4 only, which the test above guarantees. NI_NUMERICHOST
            // gives the digits without a name lookup.
            if (getnameinfo(item->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                            NI_NUMERICHOST) == 0) {
                entry.address = QString::fromLatin1(host);
            }
        }
        entries.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return entries;
}

QStringList select(const std::vector<Entry>& entries) {
    QStringList addresses;
    for (const Entry& entry : entries) {
        if (!entry.ipv4 || !entry.up || !isCardName(entry.name) || entry.address.isEmpty() ||
            entry.address.startsWith(QLatin1String("169.254.")) ||
            entry.address.startsWith(QLatin1String("127.")) || addresses.contains(entry.address)) {
            continue;
        }
        addresses.append(entry.address);
        // Counts accepted addresses, so skipped entries take no place.
        if (addresses.size() == addressLimit) {
            break;
        }
    }
    return addresses;
}

QStringList offered() {
    return select(system());
}

} // namespace InvitationAddresses
