// The phone's input events: handed to the open preview's track as the phone's, or dropped with a
// line when nothing can take them.
#include "app/App.h"
#include "session/GlassesSession.h"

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
    const bool ready = glassesSession && glassesSession->controlReady();
    if (!event) {
        // The phone's channel closed: any touch it held is lifted.
        if (glassesSession) {
            glassesSession->releasePhoneTouch();
        }
        return;
    }
    if (!ready) {
        // Nothing can reach the glasses now; a question stays unanswered, as for unknown state.
        qCInfo(phoneInputLog, "phone_input dropped event=%s reason=%s", eventName(*event),
               glassesSession ? "control_not_ready" : "no_preview");
        return;
    }
    glassesSession->sendPhoneInput(*event, reply);
}
