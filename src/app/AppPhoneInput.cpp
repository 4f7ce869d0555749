// The phone's input events: handed to the open preview's track as the phone's, or dropped with a
// line when nothing can take them.
#include "app/App.h"
#include "preview/CapturePreview.h"
#include "track/ScrcpyTrack.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(phoneInputLog, "com.qorvi.vistrel.phone.input")

const char* eventName(const PhonePreviewEvent& event) {
    static const char* const names[] = {"touch", "temple", "swipe", "wake", "menuState"};
    return names[event.value.index()];
}

} // namespace

void App::phoneInput(const std::optional<PhonePreviewEvent>& event,
                     const PhonePreviewInput::Reply& reply) {
    const bool ready = capturePreview && capturePreview->controlReady() && capturePreview->track();
    if (!event) {
        // The phone's channel closed: any touch it held is lifted.
        if (capturePreview && capturePreview->track()) {
            capturePreview->track()->releasePhoneTouch();
        }
        return;
    }
    if (!ready) {
        // Nothing can reach the glasses now; a question stays unanswered, as for unknown state.
        qCInfo(phoneInputLog, "phone_input dropped event=%s reason=%s", eventName(*event),
               capturePreview ? "control_not_ready" : "no_preview");
        return;
    }
    capturePreview->track()->sendPhoneInput(*event, reply);
}
