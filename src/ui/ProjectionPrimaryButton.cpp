/*
 * Fixes the pill's style to primary; layout, colours and painting all come from
 * ProjectionPillButton.
 */
#include "ui/ProjectionPrimaryButton.h"

ProjectionPrimaryButton::ProjectionPrimaryButton(const QString& title, const QString& symbolName,
                                                 QWidget* parent)
    : ProjectionPillButton(ButtonStyle::primary, title, symbolName, parent) {}
