#pragma once

#include "track/GlassesInput.h"

#include <QWidget>
#include <functional>
#include <optional>

class QCloseEvent;

// The preview's top-level window. Closing it does not close it: it asks the preview to end
// through `closeRequested`, and the preview hides it when it stops.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    PreviewWindow();

    std::optional<double> spaceDownAt;
    bool controlsGlasses = false;
    std::function<void(TempleKey)> handleTempleKey;
    std::function<void()> wakeAssistant;
    std::function<void()> closeRequested;

protected:
    void closeEvent(QCloseEvent* event) override;
};
