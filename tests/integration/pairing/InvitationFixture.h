#pragma once

#include "bridge/DesktopScan.h"
#include "pairing/DesktopInvitation.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <gtest/gtest.h>

// Invitations offer (and listen on) 127.0.0.1 only, through the address seam: the tests never
// leave the machine.
inline QStringList loopbackOffer() {
    return {QStringLiteral("127.0.0.1")};
}

// The parsed payload of an invitation made with loopbackOffer.
inline DesktopScan::Invitation loopback(const QString& payload) {
    auto invitation = DesktopScan::Invitation::parse(payload);
    EXPECT_TRUE(invitation) << payload.toStdString();
    if (!invitation) {
        return {};
    }
    EXPECT_EQ(invitation->addresses, loopbackOffer());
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
