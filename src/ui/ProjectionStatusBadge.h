#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

// The one-line status of a window: a rounded pill with a coloured dot and a centred, wrapping
// label. Callers pass Chinese source text; the label shows its translation and the colour comes
// from the tone, given or inferred from the words. A blank text hides the whole badge. Meant to
// live inside a layout: a non-blank text shows the badge again.
class ProjectionStatusBadge : public QWidget {
    Q_OBJECT
public:
    enum class Tone { neutral, info, success, warning, danger };

    struct Colors {
        QColor background;
        QColor text;
        QColor dot;
        QColor border;
    };

    explicit ProjectionStatusBadge(const QString& text = {}, std::optional<Tone> tone = {},
                                   QWidget* parent = nullptr);

    // Stores `text` as the source text, shows localized(text), takes `tone` or infers it, hides
    // the badge when `text` is blank and repaints.
    void setStatus(const QString& text, std::optional<Tone> tone = {});

    QString currentText() const { return text; }
    Tone currentTone() const { return tone; }

    // The tone the words of an untranslated text call for.
    static Tone inferTone(const QString& text);
    // "neutral", "info", "success", "warning" or "danger".
    static QString toneName(Tone tone);
    // The badge's colours for a tone in light or dark appearance.
    static Colors colors(Tone tone, bool dark);

    // As wide as the text on one line; narrower widths wrap it and grow the height to match.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void apply(const QString& newText, std::optional<Tone> newTone);
    void applyColors();

    QLabel* label;
    QString text;
    Tone tone = Tone::neutral;
};
