#include "transfer/DownloadPush.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* name;
    int n;
    const char* expected;
};

// A taken name gets its number before the extension; whatever the name holds, Qt's %-markers
// and dots among it, it comes back as it was.
TEST(DownloadNamesTest, ATakenNameGetsItsNumberBeforeTheExtensionAndKeepsItsText) {
    const NameCase cases[] = {
        {"report.pdf", 1, "report.pdf"},
        {"report.pdf", 2, "report (2).pdf"},
        {"archive.tar.gz", 3, "archive.tar (3).gz"},
        {"README", 2, "README (2)"},
        {".profile", 2, ".profile (2)"},
        {"50%1 off %2.txt", 2, "50%1 off %2 (2).txt"},
        {"%3%1.png", 12, "%3%1 (12).png"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(DownloadPush::candidateName(QString::fromUtf8(c.name), c.n),
                  QString::fromUtf8(c.expected))
            << c.name << " " << c.n;
    }
    EXPECT_EQ(DownloadPush::partName(QStringLiteral("50%1.txt")),
              QStringLiteral(".50%1.txt.vistrel-part"));
}

} // namespace
