/*
 * Reports an engine operation's progress on one bar. ShowProgress places the window, BeginProgress
 * sets the range, StepProgress and EndProgress move the position, and each of the last three
 * redraws the bar through ShowBar. PumpEvents runs queued events between the engine's steps.
 */
#include "TW_Progress.h"
#include "ui_TW_Progress.h"

#include "TW_Main.h"
#include "globals.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <limits>

TW_Progress::TW_Progress(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TW_Progress>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // Closing it during an operation must not end the program; only the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);
    ShowBar();
}

TW_Progress::~TW_Progress() = default;

void TW_Progress::ShowProgress() {
    QRect area;
    // A hidden main window has no useful frame to centre on, so the primary screen's free area is
    // used instead.
    if (W_Main != nullptr && W_Main->isVisible()) {
        area = W_Main->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // With no visible main window and no screen, the window stays where it is.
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
        // The sum is taken in 64 bits so that a large n cannot overflow int. For example, MaxPos
        // 10, position 8 and n 5 clamp to 10.
        const std::int64_t next = std::int64_t{position_} + n;
        position_ = static_cast<int>(std::clamp<std::int64_t>(next, min_, std::min(MaxPos, max_)));
    }
    ShowBar();
}

void TW_Progress::EndProgress() {
    position_ = MaxPos;
    ShowBar();
}

void TW_Progress::PumpEvents() {
    QCoreApplication::processEvents();
}

QString TW_Progress::Caption() const {
    const std::int64_t span = std::int64_t{max_} - min_;
    // An empty span shows 0% instead of dividing by zero. For example, with min 0, max 200 and
    // position 66, the bar shows 33%.
    const std::int64_t percent = span == 0 ? 0 : (std::int64_t{position_} - min_) * 100 / span;
    return QString::number(percent) + QLatin1Char('%');
}

void TW_Progress::ShowBar() {
    // An empty range is drawn as an empty bar (0%), not as Qt's busy indicator.
    ui->PB->setRange(min_, std::max(max_, min_ + 1));
    ui->PB->setValue(position_);
    ui->PB->setFormat(Caption());
    ui->PB->repaint();
}
