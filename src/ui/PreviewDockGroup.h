#pragma once

#include <QWidget>
#include <vector>

class QAbstractButton;

// A few related dock buttons side by side in a rounded box.
class PreviewDockGroup : public QWidget {
    Q_OBJECT
public:
    PreviewDockGroup(const std::vector<QAbstractButton*>& buttons, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
