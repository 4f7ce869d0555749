/*
 * Declares a pill button that always has the primary style, with title and symbol left to callers.
 */
#pragma once

#include "ui/ProjectionPillButton.h"

// The primary pill button.
class ProjectionPrimaryButton : public ProjectionPillButton {
    Q_OBJECT
public:
    explicit ProjectionPrimaryButton(const QString& title, const QString& symbolName = {},
                                     QWidget* parent = nullptr);
};
