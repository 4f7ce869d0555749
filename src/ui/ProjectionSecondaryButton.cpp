/*
 * Fixes the pill's style to secondary; layout, colours and painting all come from
 * ProjectionPillButton.
 */
#include "ui/ProjectionSecondaryButton.h"

ProjectionSecondaryButton::ProjectionSecondaryButton(const QString& title,
                                                     const QString& symbolName, QWidget* parent)
    : ProjectionPillButton(ButtonStyle::secondary, title, symbolName, parent) {}
