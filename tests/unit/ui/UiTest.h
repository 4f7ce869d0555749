#pragma once

#include <QColor>
#include <QString>
#include <gtest/gtest.h>

// Fixture of the visual kit's tests. Before the first test it points the resources at a scratch
// folder of its own: an English phrase table with English switched on, a stand-in brand font
// (DejaVu Serif as the regular face, no bold face) and two tiny brand-mark pictures, red for
// tavik-light.png and blue for tavik-dark.png.
class UiTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static QString resourceFolder();
};

// Components in 0...1 from the design tables, compared at 8 bits per channel.
QColor rgb(double red, double green, double blue, double alpha = 1.0);
::testing::AssertionResult sameColor(const QColor& actual, const QColor& expected);
