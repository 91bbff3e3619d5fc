// A link label: blue and underlined, red while the mouse is over it, with the hand cursor; a
// click hands its address to the desktop shell.
#pragma once

#include <QLabel>
#include <QUrl>

class TUrlLabel : public QLabel {
    Q_OBJECT
    // Lets the stylesheet colour the label while the mouse is over it.
    Q_PROPERTY(bool hovered READ Hovered)

public:
    explicit TUrlLabel(QWidget* parent = nullptr);

    QUrl Url() const { return url_; }
    void SetUrl(const QUrl& url) { url_ = url; }
    bool Hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetHovered(bool hovered);

    QUrl url_;
    bool hovered_ = false;
    bool pressed_ = false;
};
