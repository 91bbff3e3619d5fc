#include "gui/urllabel.h"

#include "gui/shell.h"

#include <QMouseEvent>
#include <QStyle>

TUrlLabel::TUrlLabel(QWidget* parent)
    : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
}

void TUrlLabel::enterEvent(QEnterEvent* event) {
    SetHovered(true);
    QLabel::enterEvent(event);
}

void TUrlLabel::leaveEvent(QEvent* event) {
    SetHovered(false);
    QLabel::leaveEvent(event);
}

void TUrlLabel::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

// Opens on release inside the label, like a button: pressing and moving away cancels.
void TUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click && url_.isValid()) {
        quellmar::Shell::Open(url_);
    }
}

void TUrlLabel::SetHovered(bool hovered) {
    if (hovered_ == hovered) {
        return;
    }
    hovered_ = hovered;
    // Property selectors are only re-read when the widget is polished again.
    style()->unpolish(this);
    style()->polish(this);
    update();
}
