#pragma once

#include <QString>

// Which D-Bus session bus this process uses. Where none is named, libdbus would autolaunch one
// (dbus-launch, with dbus-x11 installed) that outlives the process; and Qt reaches for the bus
// by itself (accessibility, platform theme) as soon as the application object exists.
namespace SessionBus {

// Before the application object and before any thread: keeps a bus named in
// DBUS_SESSION_BUS_ADDRESS; otherwise names the user session's bus at $XDG_RUNTIME_DIR/bus
// when one listens there, as libdbus would, and else "disabled:", which connects nowhere, so
// every D-Bus user takes its fallback. Children inherit the choice.
void settle();

// What settle() names when nothing is: the address of `runtimeFolder`'s "bus" socket if it is
// one of this user's, else "disabled:".
QString addressFor(const QString& runtimeFolder);

} // namespace SessionBus
