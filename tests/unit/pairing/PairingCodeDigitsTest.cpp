/*
 * Strips spaces and dashes of many Unicode kinds from a typed pairing code and leaves other
 * characters for the later decoding to judge.
 */
#include "pairing/PairingCodeDigits.h"

#include <gtest/gtest.h>

TEST(PairingCodeDigits, EverySpaceAndDashBetweenTheDigitsGoes) {
    struct Case {
        const char16_t* separator;
        const char* name;
    };
    const Case cases[] = {
        {u" ", "space"},
        {u"\t", "tab"},
        {u"\n", "line feed"},
        {u"\u00A0", "no-break"},
        {u"\u3000", "ideographic space"},
        {u"\u2003", "em space"},
        {u"\u2009", "thin space"},
        {u"\u202F", "narrow no-break"},
        {u"-", "hyphen-minus"},
        {u"\u2010", "hyphen"},
        {u"\u2013", "en dash"},
        {u"\u2014", "em dash"},
        {u"\uFF0D", "full-width hyphen-minus"},
    };
    for (const Case& c : cases) {
        const QString separator = QString::fromUtf16(c.separator);
        // The separator stands before, between and after the digits, so trimming the ends would
        // not be enough. The mixed case of "abCD" must survive, since changing case is not this
        // function's job.
        EXPECT_EQ(pairingCodeDigits(separator + QStringLiteral("ab") + separator +
                                    QStringLiteral("CD") + separator),
                  QStringLiteral("abCD"))
            << c.name;
    }
    // Other characters stay, so that the hex decoding refuses them.
    EXPECT_EQ(pairingCodeDigits(QStringLiteral("ab_cd.ef")), QStringLiteral("ab_cd.ef"));
}
