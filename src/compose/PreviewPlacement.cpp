/*
 * Settles the content size first, then the side, then the position, adding the frame margins
 * wherever the outer window counts and taking them off again in the result.
 */
#include "compose/PreviewPlacement.h"

#include <algorithm>

QRect PreviewPlacement::place(const QRect& anchor, const QRect& available, const QMargins& frame,
                              QSize preferred, QSize minimum) {
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    const QSize largest(available.width() - frameWidth, available.height() - frameHeight);
    // The minimum is applied last, so it wins even over an available area that is too small.
    QSize size = preferred.boundedTo(largest).expandedTo(minimum);

    // Room for a whole frame on either side of the anchor, gap included.
    const int roomRight = available.x() + available.width() - (anchor.x() + anchor.width()) - gap;
    const int roomLeft = anchor.x() - available.x() - gap;
    // If the right side lacks room but the left has enough, the left is also the roomier one, so
    // this test still picks it.
    const bool right = roomRight >= size.width() + frameWidth || roomRight >= roomLeft;
    const int room = right ? roomRight : roomLeft;
    if (room < size.width() + frameWidth) {
        size.setWidth(std::max(minimum.width(), room - frameWidth));
    }
    const int outerWidth = size.width() + frameWidth;
    const int outerHeight = size.height() + frameHeight;
    int x = right ? anchor.x() + anchor.width() + gap : anchor.x() - gap - outerWidth;
    x = std::clamp(x, available.x(),
                   std::max(available.x(), available.x() + available.width() - outerWidth));
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow; an oversized window then starts at the top edge.
    const int y =
        std::clamp(anchor.y(), available.y(),
                   std::max(available.y(), available.y() + available.height() - outerHeight));
    return {x + frame.left(), y + frame.top(), size.width(), size.height()};
}
