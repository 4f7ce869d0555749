#pragma once

#include <string>
#include <vector>

class QWidget;

// Every shown label and button under `root` that is narrower or lower than its text needs, as
// "NAME needs WxH, has WxH". A label that wraps needs its longest word's width and the height its
// lines take at the width it has. The notice (PreviewElidedLabel) gives way with an ellipsis on
// purpose and is left out.
std::vector<std::string> clippedTexts(const QWidget& root);
