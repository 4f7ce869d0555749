#pragma once

#include <QString>
#include <QWidget>

// A small label in a pill: the palette's alternate surface, a 1-pixel border, corner radius 11.
// The text is shown as given, and is the tag's accessible name.
class ProjectionPillTag : public QWidget {
    Q_OBJECT
public:
    explicit ProjectionPillTag(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return title; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title;
};
