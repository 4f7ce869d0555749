#pragma once

#include "ui/ProjectionCard.h"
#include "ui/ProjectionSymbol.h"

class QBoxLayout;
class QLabel;
class QVBoxLayout;
class ProjectionScene;

// The welcome card of the main window: the scene picture beside the text column when the card
// is wide, above it when narrow; the column holds a caption with a symbol, the title, the
// subtitle and then the caller's buttons. Texts are shown as given (pass localized text).
class ProjectionHero : public ProjectionCard {
    Q_OBJECT
public:
    ProjectionHero(const QString& caption, const QString& captionSymbol, const QString& title,
                   const QString& subtitle, QWidget* parent = nullptr);

    // Appends a button (or any widget) under the subtitle, left-aligned.
    void addAction(QWidget* widget);

    // From this card width on, the picture sits beside the text.
    static constexpr int wideWidth = 540;
    bool isWide() const { return wide; }

    ProjectionScene* picture() const { return scene; }
    QWidget* textColumn() const { return column; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void arrange(bool wideLayout);
    void applyColors();

    QBoxLayout* body;
    ProjectionScene* scene;
    QWidget* column;
    QVBoxLayout* actions;
    QLabel* captionIcon;
    QLabel* captionText;
    QLabel* titleLabel;
    QLabel* subtitleLabel;
    ProjectionSymbol captionSymbol;
    bool wide = true;
};
