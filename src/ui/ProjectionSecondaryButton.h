/*
 * Declares a pill button that always has the secondary style, with title and symbol left to
 * callers.
 */
#pragma once

#include "ui/ProjectionPillButton.h"

// The secondary pill button.
class ProjectionSecondaryButton : public ProjectionPillButton {
    Q_OBJECT
public:
    explicit ProjectionSecondaryButton(const QString& title, const QString& symbolName = {},
                                       QWidget* parent = nullptr);
};
