#include "preview/PreviewShortcutsSheet.h"

#include "preview/PreviewShortcuts.h"
#include "services/ProjectionLanguage.h"
#include "ui/ProjectionLabel.h"
#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <vector>

namespace {

using P = ProjectionPalette;

// The window shows on either side of the sheet, so that it reads as the window's.
constexpr int windowInset = 24;

} // namespace

PreviewShortcutsSheet::PreviewShortcutsSheet(QWidget* window) : QDialog(window) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Dark like the window it belongs to.
    setAttribute(Qt::WA_WindowPropagation);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localized(QStringLiteral("快捷键")));

    const QColor text = P::color(P::Name::text, true);
    const QColor secondary = P::color(P::Name::secondaryText, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 14);
    column->setSpacing(12);
    // One grid for both sections, so that their columns line up.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    std::vector<QLabel*> cells;
    int row = 0;
    for (const bool glasses : {false, true}) {
        QLabel* heading = ProjectionLabel::create(
            localized(glasses ? QStringLiteral("操控眼镜") : QStringLiteral("预览窗口")),
            ProjectionTypography::font(14, true), text);
        // Room between the sections.
        heading->setContentsMargins(0, glasses ? 12 : 0, 0, 2);
        grid->addWidget(heading, row++, 0, 1, 2);
        for (const PreviewShortcuts::Shortcut& shortcut : PreviewShortcuts::all()) {
            if (shortcut.glasses != glasses) {
                continue;
            }
            cells.push_back(ProjectionLabel::create(PreviewShortcuts::inputText(shortcut),
                                                    ProjectionTypography::font(13, true), text));
            grid->addWidget(cells.back(), row, 0);
            cells.push_back(ProjectionLabel::create(
                localized(shortcut.does), ProjectionTypography::font(13, false), secondary));
            grid->addWidget(cells.back(), row++, 1);
        }
    }
    column->addLayout(grid);
    auto* close = new QPushButton(localized(QStringLiteral("关闭")));
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);

    // As wide as its longest lines, unless that overhangs the window: then both columns wrap,
    // each keeping its share of the width (the stretch of a column is its widest line).
    const int natural = sizeHint().width();
    std::array<int, 2> widest{};
    for (std::size_t cell = 0; cell < cells.size(); ++cell) {
        widest[cell % 2] = std::max(widest[cell % 2], cells[cell]->sizeHint().width());
        cells[cell]->setWordWrap(true);
    }
    grid->setColumnStretch(0, widest[0]);
    grid->setColumnStretch(1, widest[1]);
    const int width = std::min(natural, window->width() - 2 * windowInset);
    resize(width, heightForWidth(width));
}
