#include "transfer/LocalFileCheck.h"

#include <QFile>
#include <QFileInfo>

std::optional<QString> localFileProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return QStringLiteral("找不到这个文件");
    }
    if (info.isDir()) {
        return QStringLiteral("文件夹不能传送");
    }
    // Opening says more than the permission bits (ACLs, a file vanishing meanwhile).
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("无法读取这个文件");
    }
    return std::nullopt;
}
