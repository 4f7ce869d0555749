/*
 * Shows one pairing invitation at a time as a scannable code and reports the outcome when its
 * window closes. The constructor builds the widgets and calls refreshCode, which starts an
 * invitation; its events are posted to the main queue and reach handle, which draws the code,
 * shows why the attempt ended, or stores a pairing and closes the window. A close event goes
 * through Window to windowWillClose, the one place that calls the completion and schedules
 * deletion. The countdown drives the badge text and does not stop the invitation.
 */
#include "pairing/dialogs/DesktopPairingPanel.h"

#include "pairing/QrCodeImage.h"
#include "pairing/dialogs/QrCodeFrameView.h"
#include "platform/SerialQueue.h"
#include "services/ProjectionLanguage.h"
#include "ui/ProjectionPalette.h"
#include "ui/ProjectionSecondaryButton.h"
#include "ui/ProjectionStatusBadge.h"
#include "ui/ProjectionTypography.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace {

using Tone = ProjectionStatusBadge::Tone;

constexpr int codeSeconds = 120;
// In logical pixels: with the inset on both sides the frame is 252 + 2 × 14 = 280 wide, which fits
// the 404 − 2 × 18 = 368 the window leaves for content.
constexpr int imageSide = 252;
constexpr int frameInset = 14;

const QString preparing = QStringLiteral("正在准备投屏码…");

QLabel* centredLabel(const QString& text, const QFont& font, ProjectionPalette::Name colour,
                     QWidget* parent) {
    auto* label = new QLabel(localized(text), parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ProjectionPalette::color(colour, parent));
    label->setPalette(palette);
    return label;
}

} // namespace

// The panel's top-level window; closing it by any means (cancel, Escape, the close box, a
// pairing) tells the controller once.
class DesktopPairingPanel::Window : public QWidget {
public:
    explicit Window(DesktopPairingPanel& owner) : QWidget(nullptr, Qt::Dialog), owner(owner) {}

protected:
    // Accepting only hides the window, as it is not set to delete on close; the owner's unique_ptr
    // still holds it, so windowWillClose can run from inside this handler.
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        owner.windowWillClose();
    }

private:
    DesktopPairingPanel& owner;
};

DesktopPairingPanel::DesktopPairingPanel(Completion completion, QObject* parent,
                                         InvitationFactory makeInvitation,
                                         std::chrono::milliseconds tick)
    : QObject(parent), queue(std::make_unique<SerialQueue>("com.qorvi.vistrel.invite")),
      panel(std::make_unique<Window>(*this)), completion(std::move(completion)),
      makeInvitation(std::move(makeInvitation)) {
    panel->setObjectName(QStringLiteral("desktopPairing"));
    panel->setWindowTitle(localized(QStringLiteral("电脑投屏码")));
    panel->setFixedSize(404, 458);
    QPalette background = panel->palette();
    background.setColor(QPalette::Window,
                        ProjectionPalette::color(ProjectionPalette::Name::canvas, panel.get()));
    panel->setPalette(background);
    panel->setAutoFillBackground(true);

    auto* heading = centredLabel(QStringLiteral("在「Qorvi眼镜投屏安卓助手」点「扫描电脑投屏码」"),
                                 ProjectionTypography::font(15, true),
                                 ProjectionPalette::Name::text, panel.get());
    auto* hint = centredLabel(QStringLiteral("手机与 Mac 请连同一 Wi-Fi"),
                              ProjectionTypography::font(13, false),
                              ProjectionPalette::Name::secondaryText, panel.get());
    auto* labels = new QVBoxLayout;
    labels->setSpacing(5);
    labels->addWidget(heading);
    labels->addWidget(hint);

    qrFrame = new QrCodeFrameView(panel.get());
    qrFrame->setObjectName(QStringLiteral("qrFrame"));
    image = new QLabel(qrFrame);
    image->setObjectName(QStringLiteral("image"));
    image->setAccessibleName(localized(QStringLiteral("电脑投屏二维码")));
    image->setFixedSize(imageSide, imageSide);
    auto* frameLayout = new QVBoxLayout(qrFrame);
    frameLayout->setContentsMargins(frameInset, frameInset, frameInset, frameInset);
    frameLayout->addWidget(image);

    status = new ProjectionStatusBadge(preparing, Tone::info, panel.get());
    status->setObjectName(QStringLiteral("status"));

    refresh = new ProjectionSecondaryButton(localized(QStringLiteral("刷新投屏码")),
                                            QStringLiteral("arrow.clockwise"), panel.get());
    refresh->setObjectName(QStringLiteral("refresh"));
    cancel = new ProjectionSecondaryButton(localized(QStringLiteral("取消")), {}, panel.get());
    cancel->setObjectName(QStringLiteral("cancel"));
    // The window is a plain QWidget with the dialog flag, not a QDialog, so Escape closes it only
    // through this shortcut.
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    for (auto [button, width] : {std::pair{refresh, 112}, std::pair{cancel, 88}}) {
        button->setHorizontalPadding(12);
        button->setMinimumWidth(width);
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    QObject::connect(refresh, &QAbstractButton::clicked, this, &DesktopPairingPanel::refreshCode);
    QObject::connect(cancel, &QAbstractButton::clicked, this, &DesktopPairingPanel::close);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(refresh, 0, Qt::AlignVCenter);
    buttons->addWidget(cancel, 0, Qt::AlignVCenter);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(14);
    stack->addLayout(labels);
    stack->addWidget(qrFrame, 0, Qt::AlignHCenter);
    stack->addWidget(status, 0, Qt::AlignHCenter);
    stack->addLayout(buttons);
    stack->setAlignment(buttons, Qt::AlignHCenter);
    auto* content = new QVBoxLayout(panel.get());
    content->setContentsMargins(18, 0, 18, 0);
    // Equal stretches above and below keep the stack centred in the fixed-size window, also while
    // the code frame is hidden and the stack is shorter.
    content->addStretch();
    content->addLayout(stack);
    content->addStretch();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        panel->move(screen->availableGeometry().center() - panel->rect().center());
    }

    // Time is counted in ticks, not read from a clock, so the precise type matters: a coarse timer
    // may be off by up to 5% per interval.
    countdownTimer.setTimerType(Qt::PreciseTimer);
    countdownTimer.setInterval(tick);
    QObject::connect(&countdownTimer, &QTimer::timeout, this, &DesktopPairingPanel::countdownTick);
    // Must come last, since it uses the badge, the refresh button, the image and the timer set up
    // above.
    refreshCode();
}

// Covers deletion without a close, for example by the parent: the invitation is stopped while its
// queue still exists, and the completion is not called.
DesktopPairingPanel::~DesktopPairingPanel() {
    if (invitation) {
        invitation->stop();
        invitation.reset();
    }
}

QWidget* DesktopPairingPanel::window() const {
    return panel.get();
}

std::shared_ptr<DesktopInvitation>
DesktopPairingPanel::defaultInvitation(const SerialQueue& queue) {
    return DesktopInvitation::create(queue);
}

// Serves both the first start and the refresh button. The old invitation is stopped and its
// picture removed before a new one is made, so two never run side by side from here. The button
// stays disabled until a code is shown, the invitation ends or creation throws.
void DesktopPairingPanel::refreshCode() {
    stopCountdown();
    if (invitation) {
        invitation->stop();
        invitation.reset();
    }
    hideCode();
    refresh->setEnabled(false);
    status->setStatus(preparing, Tone::info);
    std::shared_ptr<DesktopInvitation> created;
    try {
        created = makeInvitation(*queue);
    } catch (const std::exception&) {
        status->setStatus(QStringLiteral("请让电脑和手机连上同一 Wi-Fi。"), Tone::warning);
        refresh->setEnabled(true);
        // Leaves `invitation` null, which the other methods check for, and the refresh button
        // enabled for another try.
        return;
    }
    // Stored before start, because the posted handler accepts an event only if its invitation
    // equals this member.
    invitation = created;
    created->start(
        [self = QPointer<DesktopPairingPanel>(this),
         weak = std::weak_ptr<DesktopInvitation>(created)](const DesktopInvitation::Event& event) {
            // Checked again on the main thread, where `invitation` changes: an event queued just
            // before a refresh finds another invitation here and is dropped. The weak pointer
            // keeps the callback from holding its own invitation alive.
            SerialQueue::main().post([self, weak, event] {
                const auto current = weak.lock();
                if (self && current && self->invitation == current) {
                    self->handle(event);
                }
            });
        });
}

void DesktopPairingPanel::close() {
    panel->close();
}

void DesktopPairingPanel::handle(const DesktopInvitation::Event& event) {
    if (const auto* ready = std::get_if<DesktopInvitation::Ready>(&event)) {
        showCode(ready->payload);
    } else if (const auto* paired = std::get_if<DesktopInvitation::Paired>(&event)) {
        stopCountdown();
        // Stored before close(), because windowWillClose runs within that call and takes the
        // result from this member.
        pairing = paired->pairing;
        close();
    } else if (const auto* ended = std::get_if<DesktopInvitation::Ended>(&event)) {
        stopCountdown();
        hideCode();
        status->setStatus(ended->message, Tone::warning);
        refresh->setEnabled(true);
    }
}

void DesktopPairingPanel::showCode(const QString& payload) {
    const QImage code = QrCodeImage::render(payload);
    refresh->setEnabled(true);
    if (code.isNull()) {
        hideCode();
        status->setStatus(QStringLiteral("未能生成投屏码，请点「刷新投屏码」。"), Tone::warning);
        return;
    }
    // Nearest-neighbour scaling keeps the modules' edges sharp at any size.
    const qreal ratio = image->devicePixelRatioF();
    // Scaled to device pixels, then marked with the ratio so that the label shows it at logical
    // size: at ratio 2 the pixmap is 504 pixels wide and still covers 252.
    QPixmap pixmap = QPixmap::fromImage(code.scaled(QSize(imageSide, imageSide) * ratio,
                                                    Qt::KeepAspectRatio, Qt::FastTransformation));
    pixmap.setDevicePixelRatio(ratio);
    image->setPixmap(pixmap);
    qrFrame->show();
    startCountdown();
}

void DesktopPairingPanel::startCountdown() {
    countdownTimer.stop();
    remainingSeconds = codeSeconds;
    // Shown at once so the badge reads 02:00 straight away; the first tick, one interval later,
    // turns it to 01:59.
    showCountdown();
    countdownTimer.start();
}

void DesktopPairingPanel::countdownTick() {
    remainingSeconds = std::max(remainingSeconds - 1, 0);
    showCountdown();
    if (remainingSeconds == 0) {
        // At zero only the ticking stops: the code stays visible and the invitation is untouched
        // until an event, a refresh or a close.
        stopCountdown();
    }
}

void DesktopPairingPanel::showCountdown() {
    // Minutes and seconds padded to two digits: 75 remaining gives 01:15.
    status->setStatus(
        QString::asprintf("等待手机扫码 · %02d:%02d", remainingSeconds / 60, remainingSeconds % 60),
        Tone::info);
}

void DesktopPairingPanel::stopCountdown() {
    countdownTimer.stop();
}

void DesktopPairingPanel::hideCode() {
    // Clearing as well as hiding makes sure an outdated code cannot reappear when the frame is
    // next shown.
    image->clear();
    qrFrame->hide();
}

void DesktopPairingPanel::windowWillClose() {
    if (closed) {
        return;
    }
    // Set before anything else, so a second close event, even one caused by the completion,
    // returns early and the result is delivered once.
    closed = true;
    stopCountdown();
    if (invitation) {
        invitation->stop();
        invitation.reset();
    }
    const std::optional<Pairing> result = std::exchange(pairing, std::nullopt);
    // Deferred to the event loop because the window's closeEvent is still on the stack; deleting
    // here would destroy that window under its own handler. The object therefore still exists
    // while the completion runs.
    deleteLater();
    completion(result);
}
