/*
 * Stacks widgets in a column that ends in a stretch, and wraps itself in a transparent scroll
 * area.
 */
#include "ui/ProjectionScrollDocument.h"

#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

ProjectionScrollDocument::ProjectionScrollDocument(QWidget* parent)
    : QWidget(parent), content(new QVBoxLayout(this)) {
    content->setContentsMargins(20, 8, 20, 20);
    content->setSpacing(14);
    // This stretch must stay the last item: both add() overloads insert at count() - 1, just
    // before it, so the first widget goes to index 0 and the second to 1.
    content->addStretch(1);
}

void ProjectionScrollDocument::add(QWidget* widget, Qt::Alignment alignment) {
    content->insertWidget(content->count() - 1, widget, 0, alignment);
}

void ProjectionScrollDocument::add(QLayout* layout) {
    content->insertLayout(content->count() - 1, layout);
}

QScrollArea* ProjectionScrollDocument::makeScrollArea(QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(this);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the document's background filling on.
    setAutoFillBackground(false);
    return area;
}

// The zero timer waits for the event loop, giving pending layout work time to run. With `widget`
// as context, the call is dropped if the widget is destroyed first. The nearest enclosing scroll
// area is used; without one nothing happens.
void ProjectionScrollDocument::reveal(QWidget* widget) {
    QTimer::singleShot(0, widget, [widget] {
        for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(parent)) {
                area->ensureWidgetVisible(widget);
                return;
            }
        }
    });
}
