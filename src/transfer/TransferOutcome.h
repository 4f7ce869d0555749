#pragma once

#include <QString>

// How one file's transfer to the glasses ended.
struct TransferOutcome {
    bool succeeded = false;
    // On success, the name the file has on the glasses; on failure, why (as the user reads it,
    // a phrase of ours or the line adb or the glasses gave).
    QString detail;
    // The run was cut short by stop(): nothing is reported.
    bool stopped = false;

    static TransferOutcome success(QString name) { return {true, std::move(name), false}; }
    static TransferOutcome failure(QString reason) { return {false, std::move(reason), false}; }
    static TransferOutcome cutShort() { return {false, QString(), true}; }
};
