#include "gui/TW_Progress.h"
#include "ui_TW_Progress.h"

#include "engine/text/messages.h"
#include "gui/command.h"
#include "gui/operation.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

// The bar's range for an operation measured in bytes: fine enough for a percentage and more.
constexpr int kByteScale = 10000;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

TW_Progress::TW_Progress(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TW_Progress>())
    , timer_(new QTimer(this)) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // Closing it during an operation must not end the program; only the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TW_Progress::Refresh);
    quellmar::ConnectCommand(ui->B_CANCEL, &QPushButton::clicked, this, &TW_Progress::B_CANCELClick);
    ShowBar();
}

TW_Progress::~TW_Progress() = default;

void TW_Progress::Follow(quellmar::OperationRunner* runner) {
    runner_ = runner;
    connect(runner, &quellmar::OperationRunner::started, this, [this] {
        ui->B_CANCEL->setEnabled(true);
        ui->Label1->setText(Text(quellmar::msg::kProgressWaiting));
        ui->L_BYTES->clear();
        ui->L_RATE->clear();
        ui->L_LEFT->clear();
        BeginProgress(kByteScale);
        ShowProgress();
        timer_->start();
    });
    connect(runner, &quellmar::OperationRunner::finished, this, [this] {
        timer_->stop();
        Refresh();
        // Nothing left to cancel; the window stays until the page has said what came of the run.
        ui->B_CANCEL->setEnabled(false);
        status_.clear();
        emit statusChanged(status_);
    });
}

void TW_Progress::ShowProgress() {
    QRect area;
    const QWidget* over = centreOn_ != nullptr ? centreOn_.data() : parentWidget();
    if (over != nullptr && over->isVisible()) {
        area = over->window()->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    show();
    raise();
}

void TW_Progress::BeginProgress(std::int64_t total) {
    MaxPos = static_cast<int>(std::clamp<std::int64_t>(total, 0, std::numeric_limits<int>::max()));
    max_ = MaxPos;
    position_ = 0;
    ShowBar();
}

void TW_Progress::StepProgress(std::int64_t n) {
    if (position_ < MaxPos) {
        const std::int64_t next = std::int64_t{position_} + n;
        position_ = static_cast<int>(std::clamp<std::int64_t>(next, min_, std::min(MaxPos, max_)));
    }
    ShowBar();
}

void TW_Progress::EndProgress() {
    position_ = MaxPos;
    ShowBar();
}

QString TW_Progress::Caption() const {
    const std::int64_t span = std::int64_t{max_} - min_;
    const std::int64_t percent = span == 0 ? 0 : (std::int64_t{position_} - min_) * 100 / span;
    return QString::number(percent) + QLatin1Char('%');
}

void TW_Progress::Refresh() {
    if (runner_ == nullptr) {
        return;
    }
    const quellmar::ProgressSink::Snapshot s = runner_->Progress().Read();
    if (!s.begun) {
        return;
    }
    // The bar covers every step: each step's bytes are part of the total, so it moves on steadily
    // from one step into the next.
    if (s.total > 0) {
        const auto scaled =
            static_cast<std::int64_t>(static_cast<double>(s.done) / static_cast<double>(s.total) * MaxPos);
        if (scaled > position_) {
            StepProgress(scaled - position_);
        }
    }
    const std::string step = quellmar::msg::StepText(s.step, s.steps, s.phase);
    const bool running = runner_->Running();
    const bool cancelling = runner_->CancelRequested() && !s.ended;
    if (s.ended) {
        EndProgress();
        ui->Label1->setText(Text(quellmar::msg::kProgressFinished));
        ui->L_BYTES->setText(Text(quellmar::msg::BytesOfTotal(s.total, s.total)));
        ui->L_RATE->setText(
            Text(quellmar::msg::RateText(s.seconds > 0 ? static_cast<double>(s.done) / s.seconds : 0.0)));
        ui->L_LEFT->setText(Text(quellmar::msg::TimeTakenText(s.seconds)));
        return;
    }
    if (!running) {
        // Failed or cancelled: what was reached stays on the bar.
        ui->Label1->setText(Text(quellmar::msg::kProgressStopped));
        ui->L_LEFT->clear();
        return;
    }
    ui->Label1->setText(Text(step));
    ui->L_BYTES->setText(Text(quellmar::msg::BytesOfTotal(std::min(s.StepDone(), s.stepTotal), s.stepTotal)));
    // The rate of the step under way: flushing and reading back run at the disk's speed, copying
    // often at the cache's. The time left is all that remains at that rate.
    const double rate =
        s.stepSeconds >= 0.25 && s.StepDone() > 0 ? static_cast<double>(s.StepDone()) / s.stepSeconds : 0.0;
    ui->L_RATE->setText(Text(quellmar::msg::RateText(rate)));
    ui->L_LEFT->setText(cancelling ? Text(quellmar::msg::kCancelling)
                                   : Text(quellmar::msg::TimeLeftText(
                                         rate > 0 ? static_cast<double>(s.total - s.done) / rate : -1.0)));
    const int percent = s.total == 0 ? 0 : static_cast<int>(s.done * 100 / s.total);
    status_ = Text(quellmar::msg::RunStatus(percent, cancelling ? quellmar::msg::kCancelling : step));
    emit statusChanged(status_);
}

void TW_Progress::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        B_CANCELClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TW_Progress::B_CANCELClick() {
    if (runner_ != nullptr && runner_->Running()) {
        runner_->Cancel();
        ui->B_CANCEL->setEnabled(false);
        Refresh();
        // A question that waits beside this window (whether to quit) still wants its answer: the
        // keyboard goes back to it.
        for (QMessageBox* question : findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (question->isVisible()) {
                question->activateWindow();
            }
        }
    }
}

void TW_Progress::ShowBar() {
    // An empty range is drawn as an empty bar (0%), not as Qt's busy indicator.
    ui->PB->setRange(min_, std::max(max_, min_ + 1));
    ui->PB->setValue(position_);
    ui->PB->setFormat(Caption());
    ui->PB->update();
}
