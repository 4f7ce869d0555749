// The pairing entry points besides typing: the camera scan, the screenshot import and the desktop
// code panel.
#include "app/PairingEntry.h"

#include "app/AdbDeadlines.h"
#include "app/SessionController.h"
#include "pairing/ProjectionCode.h"
#include "pairing/dialogs/CameraScanner.h"
#include "pairing/dialogs/DesktopPairingPanel.h"
#include "platform/PoolWork.h"
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "services/ProjectionLanguage.h"
#include "services/ToolDiscovery.h"

#include <QApplication>
#include <QFileDialog>
#include <QImageReader>
#include <QThreadPool>

PairingEntry::PairingEntry(QWidget* window, const SessionController& session, Handlers handlers)
    : window(window), session(session), handlers(std::move(handlers)) {}

PairingEntry::~PairingEntry() = default;

void PairingEntry::closeDesktopCode() {
    if (desktopPairing) {
        desktopPairing->close();
    }
}

void PairingEntry::scanQr() {
    // A non-null `scanner` doubles as the sign that a scan is running, so a second request is
    // ignored until the first has ended.
    if (scanner || session.hasSession()) {
        return;
    }
    closeDesktopCode();
    scanner = CameraScanner::create();
    scanner->open(window, [self = QPointer<PairingEntry>(this)](std::optional<Pairing> pairing,
                                                                std::optional<QString> message) {
        if (!self) {
            return;
        }
        // The scanner has ended; it is released once this call has returned.
        SerialQueue::main().post([ended = std::move(self->scanner)] {});
        // `scanner` was emptied by the move above, so a handler called from here already sees the
        // scan as over. A scan that ends with neither a pairing nor a message reports nothing.
        if (pairing) {
            self->handlers.paired(*pairing, false);
        } else if (message) {
            self->handlers.status(*message);
        }
    });
}

void PairingEntry::showDesktopCode() {
    // Stricter than the other two entries: a pending reconnect, a running scan or an open modal
    // dialog also keeps the panel from showing.
    if (session.hasSession() || session.reconnectPending() || scanner ||
        QApplication::activeModalWidget()) {
        return;
    }
    // The panel opens whether or not adb is found. The start runs on a pool thread because it may
    // take up to `adbStartDeadline`, and the path is captured by value since that work can outlive
    // this call.
    if (const auto adbPath = ToolDiscovery::find(QStringLiteral("adb"))) {
        // Warm the adb server so the session starts quickly once the phone answers.
        PoolWork::start(*QThreadPool::globalInstance(), [path = *adbPath] {
            Process::run(path, {QStringLiteral("start-server")}, adbStartDeadline);
        });
    }
    // A panel that is already open is reused and merely brought to the front by the calls at the
    // end.
    if (!desktopPairing) {
        desktopPairing = new DesktopPairingPanel(
            [self = QPointer<PairingEntry>(this)](const std::optional<Pairing>& pairing) {
                if (!self) {
                    return;
                }
                // Forgotten before the handler runs, so desktopCodeOpen() is false by the time
                // `paired` is called.
                self->desktopPairing = nullptr;
                // A session may have begun while the panel was open; the phone's answer is then
                // dropped. The `true` marks a code that the phone scanned, where the camera and
                // image routes pass false.
                if (pairing && !self->session.hasSession()) {
                    self->handlers.paired(*pairing, true);
                }
            },
            this);
    }
    desktopPairing->window()->show();
    desktopPairing->window()->raise();
    desktopPairing->window()->activateWindow();
}

void PairingEntry::openQrImage() {
    if (session.hasSession()) {
        return;
    }
    closeDesktopCode();
    auto* dialog = new QFileDialog(
        window, localized(QStringLiteral("选择包含「Qorvi眼镜投屏安卓助手」投屏码的截图")));
    // open() returns at once, so the dialog has to free itself when closed. The chosen path
    // arrives later through fileSelected; cancelling emits no such signal and changes nothing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // One filter of every type the reader opens, selected first, so PNG and JPEG screenshots show.
    QStringList patterns;
    // Formats such as png and jpg become "*.png *.jpg" inside the parentheses of the first filter.
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    }
    dialog->setNameFilters({localized(QStringLiteral("图片")) + QStringLiteral(" (") +
                                patterns.join(' ') + QLatin1Char(')'),
                            localized(QStringLiteral("所有文件")) + QStringLiteral(" (*)")});
    connect(dialog, &QFileDialog::fileSelected, this, &PairingEntry::importCode);
    dialog->open();
}

void PairingEntry::importCode(const QString& path) {
    std::optional<ProjectionCode> recognized;
    try {
        // Three outcomes are kept apart: an exception means the image could not be read, an empty
        // result means it holds no code, and a value may still be a code of another kind.
        recognized = ProjectionCode::readImage(path);
    } catch (const std::exception&) {
        handlers.status(QStringLiteral("无法读取这张截图。"));
        return;
    }
    if (!recognized) {
        handlers.status(QStringLiteral("截图里没找到投屏码。请选一张含完整二维码的截图。"));
        return;
    }
    // Only the Pairing alternative can start a session from here; any other recognised code gets
    // the message below.
    if (const auto* pairing = std::get_if<Pairing>(&recognized->value)) {
        handlers.paired(*pairing, false);
        return;
    }
    handlers.status(
        QStringLiteral("这是 Safari 的投屏码。在手机上结束网页投屏，再点「显示投屏码」。"));
}
