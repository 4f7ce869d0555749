/*
 * Reads the report line by line, carrying the current device's id and facing along until an
 * orientation line turns them into a record. After the last line one record is chosen, with a
 * back-facing camera preferred over the first one listed.
 */
#include "immersive/CameraMount.h"

#include <QStringList>
#include <algorithm>
#include <vector>

namespace {

QString trimmed(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) {
        ++begin;
    }
    while (end > begin && blank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin).toString();
}

// `facing` is empty when no facing line came before the orientation within the device's section.
struct Record {
    QString id;
    std::optional<QString> facing;
    int degrees;
};

} // namespace

CameraMount CameraMount::parse(const QString& report) {
    static const QLatin1String header("== Camera HAL device");
    static const QLatin1String headerEnd("static information: ==");
    static const QLatin1String facingLabel("Facing:");
    static const QLatin1String orientationLabel("Orientation:");

    std::optional<QString> id;
    std::optional<QString> facing;
    std::vector<Record> records;
    for (const QString& raw : report.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = trimmed(raw);
        if (line.startsWith(header) && line.endsWith(headerEnd)) {
            // "== Camera HAL device device@3.2/internal/0 (v3.4) static information: =="
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Dropping the old id first keeps the lines of a device with an unusable name from
            // being credited to the device before it.
            id.reset();
            if (words.size() >= 5) {
                const QString last = words[4].split(QLatin1Char('/')).last();
                const bool digits =
                    !last.isEmpty() && std::all_of(last.begin(), last.end(), [](QChar c) {
                        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                    });
                if (digits) {
                    id = last;
                }
            }
            facing.reset();
        } else if (line.startsWith(facingLabel)) {
            facing = trimmed(QStringView(line).mid(facingLabel.size()));
        } else if (line.startsWith(orientationLabel) && id) {
            bool ok = false;
            const int degrees = trimmed(QStringView(line).mid(orientationLabel.size())).toInt(&ok);
            // Text that is not a number, or an angle such as 45, adds no record, so a later camera
            // can still be chosen.
            if (ok && (degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270)) {
                records.push_back({*id, facing, degrees});
            }
        }
    }
    const auto back = std::find_if(records.begin(), records.end(), [](const Record& r) {
        return r.facing == QLatin1String("Back");
    });
    // Without a back camera this is the first record, or the end when there are none.
    const auto chosen = back != records.end() ? back : records.begin();
    if (chosen == records.end()) {
        return {};
    }
    return {chosen->id, chosen->degrees};
}
