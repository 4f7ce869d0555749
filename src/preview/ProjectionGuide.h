#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;

// The in-window lesson on controlling the glasses: four steps (choose, confirm, go back, wake the
// assistant) and a closing page. Each step moves on when the user performs its gesture: the
// preview asks `completion` for the input it is about to send and runs the answer once it was
// sent. Main thread.
class ProjectionGuide : public QWidget {
    Q_OBJECT
public:
    enum class Action { navigate, confirm, back, assistant };

    explicit ProjectionGuide(QWidget* parent = nullptr);

    void render();
    void next();
    void previous();
    void close();
    // What to run once `action` reached the glasses: the next step, if the guide still shows the
    // lesson of that action then; none when it does not teach it now.
    std::function<void()> completion(Action action);

    // The lesson shown; the lesson count on the closing page.
    int index = 0;
    // Rises with every render and close, so a completion made before them is stale.
    int revision = 0;
    std::function<void()> onClose;

    static int lessonCount();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Lesson {
        Action action;
        QString symbol;
        QString title;
        QString instruction;
    };
    static const std::vector<Lesson>& lessons();

    QLabel* symbol = nullptr;
    QLabel* progress = nullptr;
    QLabel* heading = nullptr;
    QLabel* instruction = nullptr;
    QPushButton* previousButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* closeButton = nullptr;
};
