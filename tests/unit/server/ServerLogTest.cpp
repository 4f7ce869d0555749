#include "server/ServerLog.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    QString text;
    QStringList taken;
};

// Takes the lines a pose feed would take, in order.
ServerLog::LineTaker takePoseLines(QStringList& taken) {
    return [&taken](const QString& line) {
        if (!line.startsWith(QStringLiteral("QORVI_"))) {
            return false;
        }
        taken << line;
        return true;
    };
}

Outcome readInPieces(const QByteArray& output, const std::vector<qsizetype>& cuts) {
    Outcome outcome;
    ServerLog log(takePoseLines(outcome.taken));
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        log.feed(QByteArrayView(output).sliced(from, cut - from));
        from = cut;
    }
    log.feed(QByteArrayView(output).sliced(from));
    outcome.text = log.text();
    return outcome;
}

} // namespace

// The pipe hands over whatever it holds: however the output is cut, the same lines are kept and
// the same lines, whole and trimmed of their line breaks, reach the taker.
TEST(ServerLog, EveryCutReadsLikeTheWhole) {
    const QByteArray output = "[server] INFO: start\r\n"
                              "QORVI_CAMERA_FOCAL 0.9 1.2\n"
                              "QORVI_POSE 100 0 0 0 1\r\n"
                              "\xe5\x90\xaf\xe5\x8a\xa8\n"
                              "QORVI_POSE 200 0 0 0.7071 0.7071\n"
                              "no end";
    const Outcome whole = readInPieces(output, {});
    EXPECT_EQ(whole.text, QStringLiteral("[server] INFO: start\n启动\nno end"));
    EXPECT_EQ(whole.taken, QStringList({"QORVI_CAMERA_FOCAL 0.9 1.2", "QORVI_POSE 100 0 0 0 1",
                                        "QORVI_POSE 200 0 0 0.7071 0.7071"}));

    for (qsizetype first = 0; first <= output.size(); ++first) {
        for (qsizetype second = first; second <= output.size(); ++second) {
            const Outcome cut = readInPieces(output, {first, second});
            ASSERT_EQ(cut.text, whole.text) << first << " " << second;
            ASSERT_EQ(cut.taken, whole.taken) << first << " " << second;
        }
    }
}

// An unterminated stretch is dropped once it outgrows the limit, even when it arrives in pieces
// that are each small; the line that then ends holds only what came after.
TEST(ServerLog, OverlongStretchArrivingInPiecesIsDropped) {
    ServerLog log(nullptr);
    const QByteArray piece(1000, 'x');
    for (int i = 0; i * piece.size() <= ServerLog::maximumPending; ++i) {
        log.feed(piece);
    }
    log.feed("tail\nafter\n");
    EXPECT_EQ(log.text(), QStringLiteral("tail\nafter"));
}
