#include "track/ServerLog.h"
#include "track/GlassesPoseFeed.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    QString text;
    GlassesPoseFeed::Snapshot snapshot;
};

Outcome readInPieces(const QByteArray& output, const std::vector<qsizetype>& cuts) {
    GlassesPoseFeed feed;
    ServerLog log(&feed);
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        log.feed(QByteArrayView(output).sliced(from, cut - from));
        from = cut;
    }
    log.feed(QByteArrayView(output).sliced(from));
    return {log.text(), feed.snapshot()};
}

} // namespace

// The pipe hands over whatever it holds: however the output is cut, the same lines are kept and
// the same poses reach the feed.
TEST(ServerLog, EveryCutReadsLikeTheWhole) {
    const QByteArray output = "[server] INFO: start\r\n"
                              "QORVI_CAMERA_FOCAL 0.9 1.2\n"
                              "QORVI_POSE 100 0 0 0 1\n"
                              "\xe5\x90\xaf\xe5\x8a\xa8\n"
                              "QORVI_POSE 200 0 0 0.7071 0.7071\n"
                              "no end";
    const Outcome whole = readInPieces(output, {});
    EXPECT_EQ(whole.text, QStringLiteral("[server] INFO: start\n启动\nno end"));
    ASSERT_EQ(whole.snapshot.poses.size(), 2u);
    EXPECT_EQ(whole.snapshot.focal, std::pair(0.9, 1.2));

    for (qsizetype first = 0; first <= output.size(); ++first) {
        for (qsizetype second = first; second <= output.size(); ++second) {
            const Outcome cut = readInPieces(output, {first, second});
            ASSERT_EQ(cut.text, whole.text) << first << " " << second;
            ASSERT_EQ(cut.snapshot.poses.size(), whole.snapshot.poses.size())
                << first << " " << second;
            EXPECT_EQ(cut.snapshot.poses[1].rotation, whole.snapshot.poses[1].rotation);
            EXPECT_EQ(cut.snapshot.focal, whole.snapshot.focal);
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
