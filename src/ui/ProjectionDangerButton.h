/*
 * Declares a pill button whose callers choose the title and symbol but not the style.
 */
#pragma once

#include "ui/ProjectionPillButton.h"

// The danger pill button.
class ProjectionDangerButton : public ProjectionPillButton {
    Q_OBJECT
public:
    explicit ProjectionDangerButton(const QString& title, const QString& symbolName = {},
                                    QWidget* parent = nullptr);
};
