#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

// The content of the main window's scrolling column: widgets stacked from the top, with the
// free space left below them, on a transparent background so the scene shows through.
class ProjectionScrollDocument : public QWidget {
    Q_OBJECT
public:
    explicit ProjectionScrollDocument(QWidget* parent = nullptr);

    // Appends below what is there.
    void add(QWidget* widget, Qt::Alignment alignment = {});
    void add(QLayout* layout);

    // A frameless, transparent scroll area that resizes this document to its width and scrolls
    // vertically only; it takes ownership of the document.
    QScrollArea* makeScrollArea(QWidget* parent = nullptr);

    // Scrolls the area that holds `widget` so that it shows, once the layout has placed it.
    static void reveal(QWidget* widget);

private:
    QVBoxLayout* content;
};
