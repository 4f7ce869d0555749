/*
 * Measures the shown labels and buttons below a root widget and reports those whose current size
 * is smaller than their text asks for.
 */
#include "ClippedTexts.h"

#include "ui/PreviewElidedLabel.h"

#include <QAbstractButton>
#include <QLabel>

std::vector<std::string> clippedTexts(const QWidget& root) {
    std::vector<std::string> found;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(widget);
        const bool text = label || qobject_cast<QAbstractButton*>(widget);
        // isVisibleTo asks whether the widget would show once root does, so a root that is not on
        // screen can be checked too.
        if (!text || qobject_cast<PreviewElidedLabel*>(widget) || !widget->isVisibleTo(&root)) {
            continue;
        }
        const QSize have = widget->size();
        // The sizeHint of a wrapping label assumes a width Qt picks, so its height is asked for at
        // the width it really has.
        const QSize need = label && label->wordWrap() ? QSize(label->minimumSizeHint().width(),
                                                              label->heightForWidth(have.width()))
                                                      : widget->sizeHint();
        if (need.width() > have.width() || need.height() > have.height()) {
            QString name = widget->accessibleName();
            if (name.isEmpty()) {
                name = label ? label->text() : static_cast<QAbstractButton*>(widget)->text();
            }
            found.push_back(name.toStdString() + " needs " + std::to_string(need.width()) + "x" +
                            std::to_string(need.height()) + ", has " +
                            std::to_string(have.width()) + "x" + std::to_string(have.height()));
        }
    }
    return found;
}
