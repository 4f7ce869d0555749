/*
 * Checks the conversions between Qt pictures, Qt video frames and FFmpeg frames. A picture becomes
 * NV12 in video range and can be turned back into RGB at another size. Video frames in NV12 or
 * YUV420P keep their format, while XRGB comes out as NV12. Known fill values let single samples
 * prove the right plane and range.
 */
#include "camera/CameraImage.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <cstring>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

TEST(CameraImage, PicturesBecomeVideoRangeNv12WithTheirLumaInPlaneZero) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::black);
    for (int y = 0; y < 48; ++y) {
        // Black on the left and white on the right, with the edge at column 32, far from the
        // columns sampled below.
        for (int x = 32; x < 64; ++x) {
            picture.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    const auto frame = CameraImage::fromImage(picture);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format, AV_PIX_FMT_NV12);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 48);
    EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
    // Rows are linesize bytes apart, which may be more than the width. Video range puts black at
    // 16 and white at 235; the 1 allows for rounding.
    EXPECT_NEAR(frame->data[0][10 * frame->linesize[0] + 4], 16, 1);
    EXPECT_NEAR(frame->data[0][10 * frame->linesize[0] + 60], 235, 1);
    // Odd sizes lose their last row and column; nothing smaller than 2 x 2.
    EXPECT_EQ(CameraImage::fromImage(QImage(65, 49, QImage::Format_RGB32))->width, 64);
    // Cutting 1 x 1 down to even sizes leaves nothing, so no frame comes back.
    EXPECT_FALSE(CameraImage::fromImage(QImage(1, 1, QImage::Format_RGB32)));
    EXPECT_FALSE(CameraImage::fromImage(QImage()));

    // Back to RGB for the scanner's preview, scaled.
    const QImage shown = CameraImage::toImage(*frame, {32, 24});
    ASSERT_EQ(shown.size(), QSize(32, 24));
    // At half size these columns show source columns near 4 and 58, back in full range.
    EXPECT_LT(qGray(shown.pixel(2, 12)), 8);
    EXPECT_GT(qGray(shown.pixel(29, 12)), 247);
}

TEST(CameraImage, CameraFramesInNv12AndPlanarFormsAreCopiedPlaneByPlane) {
    for (const auto format : {QVideoFrameFormat::Format_NV12, QVideoFrameFormat::Format_YUV420P}) {
        QVideoFrame video(QVideoFrameFormat(QSize(8, 4), format));
        ASSERT_TRUE(video.map(QVideoFrame::WriteOnly));
        for (int plane = 0; plane < video.planeCount(); ++plane) {
            // The planes hold 40, 90 and 140, so a swapped or skipped plane shows.
            std::memset(video.bits(plane), 40 + plane * 50, video.mappedBytes(plane));
        }
        // The write mapping has to end before the frame can be mapped for reading.
        video.unmap();
        const auto frame = CameraImage::fromVideoFrame(video);
        ASSERT_TRUE(frame);
        const bool nv12 = format == QVideoFrameFormat::Format_NV12;
        EXPECT_EQ(frame->format, nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P);
        EXPECT_EQ(frame->width, 8);
        EXPECT_EQ(frame->height, 4);
        EXPECT_EQ(frame->data[0][3 * frame->linesize[0] + 7], 40);
        // Chroma has two rows here. Byte 3 is the last sample of a planar row, but lies in the
        // second pair of an NV12 row.
        EXPECT_EQ(frame->data[1][1 * frame->linesize[1] + 3], 90);
        if (!nv12) {
            EXPECT_EQ(frame->data[2][1 * frame->linesize[2] + 3], 140);
        }
    }
    // Other formats go through an RGB picture.
    QVideoFrame rgb(QVideoFrameFormat(QSize(8, 4), QVideoFrameFormat::Format_XRGB8888));
    ASSERT_TRUE(rgb.map(QVideoFrame::WriteOnly));
    std::memset(rgb.bits(0), 0xff, rgb.mappedBytes(0));
    rgb.unmap();
    const auto converted = CameraImage::fromVideoFrame(rgb);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->format, AV_PIX_FMT_NV12);
    EXPECT_NEAR(converted->data[0][0], 235, 1);
}
