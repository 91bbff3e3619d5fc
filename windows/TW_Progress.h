// The small always-on-top window that shows how far a split or join has come. The engine drives
// it through the progress interface; closing it only hides it.
#pragma once

#include "progress.h"

#include <QWidget>

#include <cstdint>
#include <memory>

namespace Ui {
class TW_Progress;
}

class TW_Progress : public QWidget, public quellmar::IProgress {
    Q_OBJECT

public:
    explicit TW_Progress(QWidget* parent = nullptr);
    ~TW_Progress() override;

    // The bar position that means "done" for the running operation.
    int MaxPos = 0;

    // Shows the window without blocking, on top, centred on the main window.
    void ShowProgress() override;
    // Max and MaxPos <- total (clamped to 0 ... INT_MAX); Position <- 0.
    void BeginProgress(std::int64_t total) override;
    // Advances Position by n unless it already reached MaxPos; never past MaxPos.
    void StepProgress(std::int64_t n) override;
    // Position <- MaxPos.
    void EndProgress() override;
    void PumpEvents() override;

    int Position() const { return position_; }
    int Max() const { return max_; }
    // The completed percentage as the bar shows it, e.g. "33%".
    QString Caption() const;

private:
    // Puts the state on the bar and repaints it synchronously: the engine calls between
    // blocking reads, so a deferred repaint would never be seen.
    void ShowBar();

    std::unique_ptr<Ui::TW_Progress> ui;
    // The bar's own range and position; kept here because QProgressBar cannot show an empty
    // range (it turns into a busy indicator) and refuses positions outside its range.
    int min_ = 0;
    int max_ = 100;
    int position_ = 50;
};
