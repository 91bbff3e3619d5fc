// The small always-on-top window that shows how far a split, join or check has come: the step under
// way ("第 2 步，共 3 步：正在读回校验"), the bar with the percentage of all the steps, the bytes of the
// step, its rate, the time left for everything that remains, and 取消. It reads the running
// operation's progress a few times a second; closing it only hides it, and the operation goes on
// (the main window's status bar then shows the progress and brings the window back).
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

class QTimer;

namespace Ui {
class TW_Progress;
}

namespace quellmar {
class OperationRunner;
}

class TW_Progress : public QWidget {
    Q_OBJECT

public:
    explicit TW_Progress(QWidget* parent = nullptr);
    ~TW_Progress() override;

    // The bar position that means "done" for the running operation.
    int MaxPosition() const { return MaxPos; }

    // The window ShowProgress() centres on (without one, the parent); the screen when that window
    // does not show.
    void CentreOn(QWidget* window) { centreOn_ = window; }

    // Follows the operations of `runner`: shows itself when one starts, reads its progress, and
    // asks it to stop on 取消 (or Esc).
    void Follow(quellmar::OperationRunner* runner);

    // Asks the running operation to stop, as 取消 does.
    void CancelRun() { B_CANCELClick(); }

    // Shows the window without blocking, on top, centred on the window given to CentreOn().
    void ShowProgress();
    // Max and MaxPos <- total (clamped to 0 ... INT_MAX); Position <- 0.
    void BeginProgress(std::int64_t total);
    // Advances Position by n unless it already reached MaxPos; never past MaxPos.
    void StepProgress(std::int64_t n);
    // Position <- MaxPos.
    void EndProgress();

    int Position() const { return position_; }
    int Max() const { return max_; }
    // The completed percentage as the bar shows it, e.g. "33%".
    QString Caption() const;

    // Reads the operation's progress now and shows it (the timer does this four times a second).
    void Refresh();
    // The status-bar line of the running operation ("进度 45%：第 2 步，共 3 步：正在读回校验"); ""
    // when none runs.
    QString StatusText() const { return status_; }

    static constexpr int kRefreshMs = 250;

signals:
    // The progress changed, or an operation began or ended; `text` is StatusText().
    void statusChanged(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void B_CANCELClick();
    // Puts the state on the bar and repaints it.
    void ShowBar();

    std::unique_ptr<Ui::TW_Progress> ui;
    quellmar::OperationRunner* runner_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<QWidget> centreOn_;
    int MaxPos = 0;
    // The bar's own range and position; kept here because QProgressBar cannot show an empty range
    // (it turns into a busy indicator) and refuses positions outside its range.
    int min_ = 0;
    int max_ = 100;
    int position_ = 50;
    QString status_;
};
