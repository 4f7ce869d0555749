/*
 * Walks the user through a fixed list of lessons with one number, `index`: 0 up to the last
 * lesson, and the lesson count itself for the closing page. The constructor builds the labels and
 * buttons once; render() then fills them from `index`, and next() and previous() move it and
 * render again. The next button and the closures from completion() both end in next(). The counter
 * `revision` keeps them from advancing twice for one page, since a closure acts only while the
 * value it was made with still stands.
 */
#include "preview/ProjectionGuide.h"

#include "services/ProjectionLanguage.h"
#include "ui/ProjectionLabel.h"
#include "ui/ProjectionPalette.h"
#include "ui/ProjectionSymbol.h"
#include "ui/ProjectionTypography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int symbolSize = 20;

QColor linkColour() {
    return ProjectionPalette::color(ProjectionPalette::Name::brand, true);
}

QLabel* label(const QFont& font, const QColor& colour, QWidget* parent) {
    QLabel* made = ProjectionLabel::create(QString(), font, colour, parent);
    made->setWordWrap(true);
    return made;
}

QFont systemFont(int size, QFont::Weight weight) {
    QFont font = ProjectionTypography::font(size, false);
    font.setWeight(weight);
    return font;
}

} // namespace

// The order here is the order of the steps, and completion() compares the `action` of the current
// entry with the one performed, so text and action of an entry must stay together.
const std::vector<ProjectionGuide::Lesson>& ProjectionGuide::lessons() {
    // Titles are translated once, when the list is first made.
    static const std::vector<Lesson> list{
        {Action::navigate, QStringLiteral("arrow.left.and.right"),
         localized(QStringLiteral("左右选择")),
         QStringLiteral("在眼镜菜单里按 ← 或 →，也可以用触控板双指左右滑。")},
        {Action::confirm, QStringLiteral("return"), localized(QStringLiteral("确认选项")),
         QStringLiteral("选中要打开的项目，再按 Enter 或单击投屏画面。")},
        {Action::back, QStringLiteral("arrow.uturn.backward"),
         localized(QStringLiteral("返回上一级")),
         QStringLiteral("按 Esc 返回。在眼镜菜单里，也可以双击投屏画面返回。")},
        {Action::assistant, QStringLiteral("mic"), localized(QStringLiteral("唤醒 AI 助手")),
         QStringLiteral("按住空格约半秒再松开。看到「我在听」后，对着眼镜说话。")},
    };
    return list;
}

// As int, because it is compared with `index`; it is also the value of `index` that means the
// closing page.
int ProjectionGuide::lessonCount() {
    return int(lessons().size());
}

ProjectionGuide::ProjectionGuide(QWidget* parent) : QWidget(parent) {
    // Hidden explicitly, so that showing the parent does not open the guide. completion() and
    // close() both do nothing while it is hidden.
    hide();
    const QColor secondary = ProjectionPalette::color(ProjectionPalette::Name::secondaryText, true);

    symbol = new QLabel(this);
    symbol->setFixedWidth(30);
    symbol->setAlignment(Qt::AlignCenter);
    progress = label(ProjectionTypography::font(11, false), secondary, this);
    heading = label(systemFont(15, QFont::Medium), palette().color(QPalette::WindowText), this);
    instruction = label(ProjectionTypography::font(12, false), secondary, this);

    const auto button = [this](const char* title, int minimumWidth,
                               void (ProjectionGuide::*run)()) {
        auto* made = new QPushButton(localized(QString::fromUtf8(title)), this);
        made->setMinimumSize(minimumWidth, 28);
        // A click must not move keyboard focus to the button, or the space bar would press it
        // instead of reaching the glasses.
        made->setFocusPolicy(Qt::NoFocus);
        connect(made, &QPushButton::clicked, this, run);
        return made;
    };
    previousButton = button("上一步", 74, &ProjectionGuide::previous);
    nextButton = button("跳过", 74, &ProjectionGuide::next);
    closeButton = button("退出向导", 0, &ProjectionGuide::close);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(progress);
    texts->addWidget(heading);
    texts->addWidget(instruction);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(symbol, 0, Qt::AlignVCenter);
    top->addLayout(texts, 1);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->addWidget(closeButton, 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    bottom->addWidget(previousButton, 0, Qt::AlignVCenter);
    bottom->addWidget(nextButton, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 9, 12, 9);
    column->setSpacing(7);
    column->addLayout(top);
    column->addLayout(bottom);
    // Comes last, because it writes to the labels and buttons made above.
    render();
}

void ProjectionGuide::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // Inset by half a pixel so that the one-pixel outline fills whole pixels: at width 100 the
    // path runs from 0.5 to 99.5 and its line covers 0 to 1 and 99 to 100.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.fillPath(box, QColor::fromRgbF(1, 1, 1, 0.065f));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14f), 1));
    painter.drawPath(box);
}

void ProjectionGuide::render() {
    // Completions handed out for the page shown before are stale from here on.
    revision += 1;
    previousButton->setEnabled(index > 0);
    const int count = lessonCount();
    QString symbolName;
    if (index < count) {
        const Lesson& lesson = lessons()[std::size_t(index)];
        // `index` counts from 0: the first of four lessons reads as step 1 of 4.
        progress->setText(
            localized(QStringLiteral("第 %1 步，共 %2 步").arg(index + 1).arg(count)));
        heading->setText(lesson.title);
        // Shown in the chosen language, like every other text of the window.
        instruction->setText(localized(lesson.instruction));
        symbolName = lesson.symbol;
        nextButton->setText(localized(QStringLiteral("跳过")));
    } else {
        progress->setText(localized(QStringLiteral("操作向导")));
        heading->setText(localized(QStringLiteral("已到最后一步")));
        instruction->setText(localized(QStringLiteral("需要时，可以随时重新打开「操作指南」。")));
        symbolName = QStringLiteral("checkmark.circle");
        nextButton->setText(localized(QStringLiteral("完成")));
    }
    symbol->setPixmap(
        ProjectionSymbol(symbolName).pixmap(symbolSize, linkColour(), devicePixelRatioF()));
    nextButton->updateGeometry();
}

// On the closing page this closes the guide and leaves `index` there. To start over, the opener
// has to set `index` and render again.
void ProjectionGuide::next() {
    if (index >= lessonCount()) {
        close();
        return;
    }
    index += 1;
    render();
}

// From the closing page this returns to the last lesson; on the first lesson it does nothing.
void ProjectionGuide::previous() {
    if (index > 0) {
        index -= 1;
        render();
    }
}

void ProjectionGuide::close() {
    // Only a showing guide closes: its handler runs once per opening.
    if (isHidden()) {
        return;
    }
    revision += 1;
    // Hidden before the handler runs, so a close() called from inside it returns at the check
    // above.
    hide();
    if (onClose) {
        onClose();
    }
}

std::function<void()> ProjectionGuide::completion(Action action) {
    // The bound on `index` is tested before the lookup, since the closing page has no lesson. The
    // function returned is then empty, and a caller must test it before calling.
    if (isHidden() || index >= lessonCount() || lessons()[std::size_t(index)].action != action) {
        return nullptr;
    }
    // The closure may outlive the guide, hence the QPointer. If it was made at revision 5 and the
    // user skips ahead before it runs, the revision is 6 and the closure does nothing, so no
    // lesson is passed over.
    return [guide = QPointer(this), shown = revision] {
        if (guide && guide->revision == shown) {
            guide->next();
        }
    };
}
