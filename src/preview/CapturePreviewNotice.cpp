// Transient messages in the preview window.
#include "preview/CapturePreview.h"

#include "services/ProjectionLanguage.h"

#include <QLabel>
#include <QTimer>

namespace {

constexpr std::chrono::seconds noticeLifetime{6};

} // namespace

QString CapturePreview::noticeText() const {
    return noticeLabel->text();
}

void CapturePreview::postNotice(const QString& text) {
    // The empty notice clears the one shown.
    if (text.isEmpty()) {
        ++noticeGeneration;
        noticeLabel->clear();
        noticeLabel->setToolTip(QString());
        noticeLabel->hide();
        return;
    }
    record(QStringLiteral("notice text=\"") + text + QLatin1Char('"'));
    const QString shown = localized(text);
    noticeLabel->setText(shown);
    noticeLabel->setToolTip(shown);
    noticeLabel->setAccessibleName(QStringLiteral("notice"));
    noticeLabel->show();
    // A later notice replaces this one and owns the clearing.
    const std::uint64_t generation = ++noticeGeneration;
    const std::weak_ptr<CapturePreview> weak = weak_from_this();
    QTimer::singleShot(noticeLifetime, noticeLabel, [weak, generation] {
        if (auto self = weak.lock(); self && self->noticeGeneration == generation) {
            self->noticeLabel->clear();
            self->noticeLabel->setToolTip(QString());
            self->noticeLabel->hide();
        }
    });
}
