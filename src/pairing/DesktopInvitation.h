#pragma once

#include "pairing/InvitationAddresses.h"
#include "pairing/Pairing.h"

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

class QObject;
class QTcpServer;
class QTcpSocket;
class SerialQueue;

// How long a desktop invitation lasts after it is ready, how long each phone has for its exchange
// after its connection is accepted, and how soon its first byte must come. A phone sends its
// message as soon as it is connected, so only a peer that holds a connection open says nothing.
struct DesktopInvitationTiming {
    std::chrono::milliseconds expiry{std::chrono::seconds(120)};
    std::chrono::milliseconds exchange{std::chrono::seconds(4)};
    std::chrono::milliseconds firstByte{std::chrono::seconds(1)};
};

// The reverse pairing path, used once: a TCP listener on each offered IPv4 address (one port for
// all) and a fresh 256-bit key, published as "tavik-desktop/1|addresses|port|key". A phone that
// connects within the invitation's life sends its pairing code sealed under the key (76 bytes)
// and receives a sealed acknowledgement (29 bytes); the invitation then reports a Pairing with the
// phone's address as the listener saw it. All work, every timer and every report run on the queue
// given at creation ("com.qorvi.vistrel.invite").
//
// Anyone on the network can connect, so no peer may hold the listener: at most four exchanges are
// in progress and at most two from one address; a connection silent past its first-byte deadline
// is dropped, and when all four places are taken a newcomer from an address without one pushes out
// the oldest connection that has sent nothing.
class DesktopInvitation : public std::enable_shared_from_this<DesktopInvitation> {
public:
    struct Ready {
        QString payload;
    };
    struct Paired {
        Pairing pairing;
    };
    struct Ended {
        QString message;
    };
    // At most one Ready, then at most one Paired or Ended.
    using Event = std::variant<Ready, Paired, Ended>;
    using Report = std::function<void(const Event&)>;

    using Timing = DesktopInvitationTiming;

    // Chooses the addresses and makes the key. Throws std::system_error with ENETDOWN when no
    // address is usable, std::runtime_error when no random key can be had.
    static std::shared_ptr<DesktopInvitation>
    create(const SerialQueue& queue,
           const InvitationAddresses::Offer& offered = InvitationAddresses::offered,
           Timing timing = {});
    ~DesktopInvitation();
    DesktopInvitation(const DesktopInvitation&) = delete;
    DesktopInvitation& operator=(const DesktopInvitation&) = delete;

    // Starts the listener on the queue; report runs there.
    void start(Report report);
    // Ends the invitation from any thread without reporting anything.
    void stop();

    const QStringList& offeredAddresses() const { return addresses; }

private:
    struct Key {};

public:
    DesktopInvitation(Key, const SerialQueue& queue, QStringList addresses, QByteArray key,
                      Timing timing);

private:
    // An exchange in progress.
    struct Connection {
        QTcpSocket* socket;
        QHostAddress peer;
        bool heard = false; // some bytes have come
    };

    bool bind();
    void listen();
    void closeListeners();
    Connection* find(QTcpSocket* socket);
    // Bytes can wait unread in the system for a connection whose turn on the queue has not come
    // yet: takes them before anyone is judged silent (this may complete or end exchanges).
    void catchUp();
    // Whether a connection from peer may start, making room for it when that is fair.
    bool admit(const QHostAddress& peer);
    void accept(QTcpSocket* socket);
    void receive(QTcpSocket* socket, const QByteArray& data, const QHostAddress& peer);
    void acknowledge(QTcpSocket* socket, const QByteArray& code, const QHostAddress& peer,
                     const QByteArray& acknowledgement);
    void drop(QTcpSocket* socket);
    void stopNow();
    QString payload() const;

    const SerialQueue& queue;
    const QStringList addresses;
    const QByteArray key;
    const Timing timing;

    // Touched only on the queue. root parents the listeners and every connection.
    QPointer<QObject> root;
    std::vector<QPointer<QTcpServer>> listeners; // one per offered address, children of root
    quint16 port = 0;
    std::vector<Connection> sockets; // in acceptance order, oldest first
    Report report;
    bool accepting = true;
    bool stopped = false;
};
