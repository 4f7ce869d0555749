// Screenshots written to a disk that is full, or fills while the picture is written: the save
// fails with the system's reason and leaves nothing under the file's name.
#include "FullDisk.h"
#include "capture/CaptureError.h"
#include "capture/PreviewCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

struct Picture {
    const char* name;
    QSize size;
};

void PrintTo(const Picture& picture, std::ostream* stream) {
    *stream << picture.name;
}

// Black compresses into a few hundred bytes, which only reach the disk when the file is
// flushed; noise is larger than the whole disk, so writing fails while the picture is written.
QImage make(const Picture& picture) {
    QImage image(picture.size, QImage::Format_RGBA8888);
    if (picture.size.width() < 100) {
        image.fill(Qt::black);
        return image;
    }
    auto* words = reinterpret_cast<quint32*>(image.bits());
    QRandomGenerator::global()->fillRange(words, image.sizeInBytes() / 4);
    return image;
}

} // namespace

class PreviewCaptureDiskTest : public ::testing::TestWithParam<Picture> {};

TEST_P(PreviewCaptureDiskTest, SavingToAFullDiskFailsWithTheReasonAndLeavesNoFile) {
    if (!FullDisk::inside()) {
        FullDisk::runInside();
        return;
    }
    const QString disk = TestSupport::scratchFolder() + QStringLiteral("/disk");
    ASSERT_TRUE(FullDisk::mountOver(disk));
    const QString path = disk + QStringLiteral("/Tavik-Screen-20261219-101010-123.png");
    try {
        PreviewCapture::save(make(GetParam()), path);
        ADD_FAILURE() << "saved on a full disk";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.errorDescription.toStdString(), "No space left on device");
    }
    // Neither the file nor the save file's temporary one.
    EXPECT_EQ(QDir(disk)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .join(QLatin1Char('|'))
                  .toStdString(),
              FullDisk::filler);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PreviewCaptureDiskTest,
                         ::testing::Values(Picture{"small", {64, 48}},
                                           Picture{"larger_than_the_disk", {480, 640}}),
                         [](const auto& info) { return info.param.name; });
