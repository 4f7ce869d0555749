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

namespace {

using P = ProjectionPalette;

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
    grid->setColumnStretch(1, 1);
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
            grid->addWidget(ProjectionLabel::create(PreviewShortcuts::inputText(shortcut),
                                                    ProjectionTypography::font(13, true), text),
                            row, 0);
            grid->addWidget(ProjectionLabel::create(localized(shortcut.does),
                                                    ProjectionTypography::font(13, false),
                                                    secondary),
                            row++, 1);
        }
    }
    column->addLayout(grid);
    auto* close = new QPushButton(localized(QStringLiteral("关闭")));
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
}
