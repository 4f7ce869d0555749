#pragma once

#include <QLabel>

// A one-line label that gives way to its neighbours: when narrower than its text it ends the
// text with an ellipsis (the whole text stays in its tool tip and accessible name).
class PreviewElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit PreviewElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
