#pragma once

#include <QWidget>

class QBoxLayout;

// A row of controls that stacks them top-down, left-aligned, when the width it is given cannot
// hold them side by side, so long titles never push a window wider than it is.
class ProjectionAdaptiveRow : public QWidget {
    Q_OBJECT
public:
    explicit ProjectionAdaptiveRow(int spacing, QWidget* parent = nullptr);
    void add(QWidget* widget);
    bool isStacked() const;

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowWidth() const;
    QBoxLayout* row;
};
