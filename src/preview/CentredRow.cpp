/*
 * Wraps a layout in a margin-free row between equal stretches; the caller must place the row,
 * which has no parent yet.
 */
#include "preview/CentredRow.h"

#include <QHBoxLayout>

QHBoxLayout* centredRow(QLayout* content) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addLayout(content);
    row->addStretch(1);
    return row;
}
