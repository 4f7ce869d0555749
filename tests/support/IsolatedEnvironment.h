#pragma once

#include <QString>
#include <QTemporaryDir>

// A folder of this process's own and an environment that points everything there: HOME, TMPDIR,
// the XDG folders (so the app's settings and the user's folders too), a private adb server port,
// no session bus (D-Bus must not autolaunch one that would outlive the process) and an update
// site on a closed loopback port. Whatever this process starts inherits it. A bus, adb port or
// update site the caller has set already is kept. On destruction the adb server of that port is
// stopped and the folder removed.
class IsolatedEnvironment {
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment&) = delete;
    IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

    QString folder() const { return scratch.path(); }

private:
    QTemporaryDir scratch;
};
