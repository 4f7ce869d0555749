#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

// The switch between the Chinese and the English interface: asks which, stores the choice and
// starts the app anew, which then reads it. Main thread.
class LanguageSwitch : public QObject {
    Q_OBJECT
public:
    // Starts the app anew once the quit's teardown is done; `failed` runs with the reason when
    // that could not happen and this start goes on.
    using Relaunch = std::function<void(std::function<void(const QString&)> failed)>;
    struct Handlers {
        // A projection, or a pairing under way, that a relaunch would end.
        std::function<bool()> busy;
        std::function<void(const QString& message)> status;
        // Unset, the switch fails.
        Relaunch relaunch;
    };
    LanguageSwitch(QWidget* window, Handlers handlers);
    ~LanguageSwitch() override;

    void showLanguage();

private:
    void chooseLanguage(bool english);

    QPointer<QWidget> window;
    const Handlers handlers;
};
