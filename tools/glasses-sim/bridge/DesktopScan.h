#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class EventsLog;
class QTcpSocket;
class QObject;
class SerialQueue;

// The phone bridge app's "scan the desktop's code" action: reads the desktop's invitation (its
// "tavik-desktop/1|addresses|port|key" text, or a picture holding its QR code), connects to its
// addresses in order, sends the bridge's pairing code sealed under the invitation key and checks
// the sealed acknowledgement. Every network object lives on the queue given at construction.
class DesktopScan {
public:
    struct Invitation {
        QStringList addresses;
        quint16 port = 0;
        QByteArray key;

        // None unless the text is a well-formed invitation payload.
        static std::optional<Invitation> parse(const QString& text);
        // A payload text, or the path of a picture whose QR code holds one (read with ZXing, as a
        // phone camera would); none with error set otherwise.
        static std::optional<Invitation> read(const QString& textOrPicture, QString& error);
    };

    // Misbehaviour on demand, for the desktop's refusal paths.
    struct Faults {
        bool wrongKey = false;                            // seal under another key
        bool shortMessage = false;                        // send all but the last byte, then wait
        bool silent = false;                              // connect and send nothing
        std::optional<std::chrono::milliseconds> delay{}; // scan this long after start
    };

    // done(acknowledged, detail) runs once on the queue.
    using Done = std::function<void(bool acknowledged, const QString& detail)>;

    DesktopScan(SerialQueue& queue, EventsLog& events, Invitation invitation,
                QByteArray pairingCode, Faults faults, Done done);
    ~DesktopScan();
    DesktopScan(const DesktopScan&) = delete;
    DesktopScan& operator=(const DesktopScan&) = delete;

    void start();

private:
    void connectNext(int index);
    void send(QTcpSocket* socket);
    void finish(bool acknowledged, const QString& detail);

    SerialQueue& queue;
    EventsLog& events;
    const Invitation invitation;
    const QByteArray pairingCode;
    const Faults faults;
    Done done;
    // Touched only on the queue.
    QPointer<QObject> root;
    QByteArray answer;
    bool finished = false;
};
