#pragma once

#include <QWidget>

class QBoxLayout;
class QVBoxLayout;

// A rounded container on the window's scene: the palette's surface colour, a 1-pixel border
// line and a corner radius of 22.
class ProjectionCard : public QWidget {
    Q_OBJECT
public:
    explicit ProjectionCard(QWidget* parent = nullptr);

    // A new card at most `maxWidth` wide, centred horizontally in a row appended to `layout`.
    static ProjectionCard* addCentred(QBoxLayout* layout, int maxWidth);

    // The card's top-down content column with the given spacing (made on first use).
    QVBoxLayout* column(int spacing);

    // The inner space left and right of the column (22 unless changed).
    void setHorizontalPadding(int padding);
    int horizontalPadding() const { return padding; }

    static constexpr qreal cornerRadius = 22;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyMargins();

    QVBoxLayout* content = nullptr;
    int padding = 22;
};
