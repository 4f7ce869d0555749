/*
 * Creates the Qt camera and settles camera access through the main queue, asking the application
 * for permission where Qt can do so.
 */
#include "camera/DesktopCamera.h"

#include "camera/QtDesktopCamera.h"
#include "platform/SerialQueue.h"

#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QCoreApplication>
#include <QPermission>
#endif

std::unique_ptr<DesktopCamera> DesktopCamera::system() {
    return std::make_unique<QtDesktopCamera>();
}

void DesktopCamera::requestAccess(std::function<void(bool)> answer) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    SerialQueue::main().post([answer = std::move(answer)] {
        // The callback keeps its own copy of `answer`, since the reply can come after this task
        // has ended.
        qApp->requestPermission(QCameraPermission{}, [answer](const QPermission& permission) {
            answer(permission.status() == Qt::PermissionStatus::Granted);
        });
    });
#else
    // Qt before 6.5 has no access question: the device itself refuses when access is denied.
    SerialQueue::main().post([answer = std::move(answer)] { answer(true); });
#endif
}
