#pragma once

#include "bridge/DesktopScan.h"
#include "pairing/DesktopInvitation.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <gtest/gtest.h>

// Invitations offer a documentation address (192.0.2.10) through the interface seam; the tests
// reach their listener on 127.0.0.1 only.
inline std::vector<InvitationAddresses::Entry> documentationCard() {
    return {{QStringLiteral("en0"), true, true, QStringLiteral("192.0.2.10")}};
}

// The parsed payload, pointed at loopback.
inline DesktopScan::Invitation loopback(const QString& payload) {
    auto invitation = DesktopScan::Invitation::parse(payload);
    EXPECT_TRUE(invitation) << payload.toStdString();
    if (!invitation) {
        return {};
    }
    EXPECT_EQ(invitation->addresses, QStringList{QStringLiteral("192.0.2.10")});
    invitation->addresses = {QStringLiteral("127.0.0.1")};
    return *invitation;
}

// What a phone sees after sending message on a fresh connection: the bytes the desktop sent
// back, and whether the desktop closed (or refused) the connection.
struct Exchange {
    QByteArray received;
    bool closed = false;
};

inline Exchange exchange(quint16 port, const QByteArray& message,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    Exchange result;
    TestSupport::waitUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState ||
               socket.state() == QAbstractSocket::UnconnectedState;
    });
    if (socket.state() == QAbstractSocket::ConnectedState) {
        socket.write(message);
    }
    result.closed = TestSupport::waitUntil(
        [&] {
            result.received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeout);
    result.received += socket.readAll();
    return result;
}
