/*
 * Fixes the pill's style to danger; layout, colours and painting all come from
 * ProjectionPillButton.
 */
#include "ui/ProjectionDangerButton.h"

ProjectionDangerButton::ProjectionDangerButton(const QString& title, const QString& symbolName,
                                               QWidget* parent)
    : ProjectionPillButton(ButtonStyle::danger, title, symbolName, parent) {}
