/*
 * Implements the window-test helpers: reading a shown message box into a SeenBox, a timer-polled
 * helper that acts once on the window waiting for an answer, a key queued behind pending events,
 * scoped switches of the dialog seam, the shell seam and the settings location, a temporary
 * directory that writes patterned files, and a text check. The text check asks each named visible
 * control's style for the room of each text, measures the text by font metrics and by the rows a
 * rendering of it inks, then compares sizes, glyph coverage and overlap with other controls.
 */
#include "windowtest.h"

#include <QMessageBox>

#include "gui/dialogs.h"
#include "gui/shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QStandardPaths>
#include <QStyleOption>
#include <QToolButton>

namespace quellmar::test {

SeenBox Inspect(QWidget* modal) {
    SeenBox seen;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        for (QAbstractButton* button : box->buttons()) {
            // Buttons are named by their standard-button value and sorted, so the list does not
            // depend on the order the style lays them out; a button with no standard role names as
            // "0".
            seen.buttons.append(ButtonName(box->standardButton(button)));
        }
        seen.buttons.sort();
        seen.detail = box->informativeText();
        // The label is looked up by the object name Qt gives the informative text; without it the
        // detail fields keep their defaults.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            // Shown only when visible, holding exactly the detail and set to plain text, so markup
            // in the detail would not be interpreted.
            seen.detailShown =
                label->isVisible() && label->text() == seen.detail && label->textFormat() == Qt::PlainText;
            seen.detailWidth = label->contentsRect().width();
            const QFontMetrics metrics(label->font());
            // The widest line in the label's font, e.g. lines of 120 and 340 pixels give 340, to
            // compare with detailWidth and see whether a line must break.
            for (const QString& line : seen.detail.split(QLatin1Char('\n'))) {
                seen.detailLongest = qMax(seen.detailLongest, metrics.horizontalAdvance(line));
            }
        }
        seen.boxWidth = box->width();
        if (QPushButton* button = box->defaultButton()) {
            seen.defaultButton = ButtonName(box->standardButton(button));
        }
    }
    return seen;
}

QString ButtonName(QMessageBox::StandardButton button) {
    // The enum value in hexadecimal, e.g. QMessageBox::Ok (0x400) gives "400".
    return QString::number(button, 16);
}

QStringList VisibleTopLevels() {
    QStringList open;
    // Hidden windows that still exist are not listed; each entry reads name "title" (class).
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            open.append(QStringLiteral("%1 \"%2\" (%3)")
                            .arg(widget->objectName(), widget->windowTitle(),
                                 QString::fromLatin1(widget->metaObject()->className())));
        }
    }
    return open;
}

ModalHelper::ModalHelper(Action act, int timeoutMs)
    : act_(std::move(act))
    , timeoutMs_(timeoutMs) {
    // Polled every 10 ms rather than signalled, so the action runs inside whatever event loop the
    // waiting window spins; the timeout counts from construction, not from when a window shows.
    connect(&timer_, &QTimer::timeout, this, &ModalHelper::Poll);
    timer_.start(10);
    clock_.start();
}

namespace {

// The window that waits for an answer now: a modal one, or a message box the program shows beside
// its progress window (modal only to the window that asked, so that 取消 keeps working).
QWidget* WaitingWindow() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(window) != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

} // namespace

void ModalHelper::Poll() {
    QWidget* modal = WaitingWindow();
    // done_ is set before the action so that an event loop the action spins cannot run it a second
    // time from a nested poll.
    if (!done_ && modal != nullptr && modal->isVisible()) {
        done_ = true;
        seen_ = modal;
        act_(modal);
        return;
    }
    // Checked after acting too: a window the action left open past the timeout is closed and the
    // helper marked as timed out.
    if (clock_.elapsed() > timeoutMs_) {
        timer_.stop();
        while (QWidget* open = WaitingWindow()) {
            timedOut_ = true;
            open->close();
            QCoreApplication::processEvents();
            // A window that refuses to close is still the waiting one after the events ran; the
            // loop stops there instead of spinning forever.
            if (open == WaitingWindow()) {
                break;
            }
        }
    }
    // seen_ is a QPointer, so a deleted window reads as null and polling stops just as for a
    // hidden one.
    if (done_ && (seen_ == nullptr || !seen_->isVisible())) {
        timer_.stop();
    }
}

void WaitingKey::Post() {
    // The event reaches event() only after every event queued before it, as a key typed during
    // busy work waits its turn.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

bool WaitingKey::event(QEvent* event) {
    if (event->type() != QEvent::User) {
        return QObject::event(event);
    }
    // Marked taken as soon as it leaves the queue, even when no widget is there to receive the
    // key.
    taken_ = true;
    // Keyboard input goes to the modal window when one is up, else to the focused window.
    QWidget* window = QApplication::activeModalWidget();
    QWidget* target = window != nullptr ? (window->focusWidget() != nullptr ? window->focusWidget() : window)
                                        : QApplication::focusWidget();
    if (target == nullptr) {
        target = QApplication::activeWindow();
    }
    if (target != nullptr) {
        // The receiver's own filter sees the key only when nothing on the way swallowed it.
        target->installEventFilter(this);
        // keyClick delivers press and release at once, so the filter is removed right after and
        // later keys are not counted.
        QTest::keyClick(target, key_);
        target->removeEventFilter(this);
    }
    return true;
}

bool WaitingKey::eventFilter(QObject* /*watched*/, QEvent* event) {
    // Only a press of the awaited key counts; returning false lets it go on to the target
    // unchanged.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key_) {
        reached_ = true;
    }
    return false;
}

ScriptedDialogs::ScriptedDialogs() {
    // A single global switch: with two objects alive, the first destroyed turns scripting off for
    // both.
    Dialogs::SetScripted(true);
}

ScriptedDialogs::~ScriptedDialogs() {
    Dialogs::SetScripted(false);
}

ShellRecorder::ShellRecorder() {
    // The handler captures this; the destructor installs an empty handler so the shell never calls
    // a destroyed recorder.
    Shell::SetHandler([this](const QUrl& url) { urls.append(url); });
}

ShellRecorder::~ShellRecorder() {
    Shell::SetHandler({});
}

PrivateSettings::PrivateSettings() {
    // Test mode points QStandardPaths at its test locations; the process id in the owner name
    // keeps concurrent test programs apart.
    QStandardPaths::setTestModeEnabled(true);
    const QString owner = QStringLiteral("quellmar-test-%1").arg(QCoreApplication::applicationPid());
    QCoreApplication::setOrganizationName(owner);
    folder_ = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(owner);
    // The engine finds the settings folder by the platform's rule (the record of batch renames
    // lives there): pointed at the same private folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_));
}

PrivateSettings::~PrivateSettings() {
    // Removes the whole folder, including what the engine wrote there through XDG_CONFIG_HOME.
    QDir(folder_).removeRecursively();
}

TempDir::TempDir() = default;

QString TempDir::WriteFile(const QString& name, std::uint64_t size) const {
    const QString path = Path(name);
    // A failed mkpath surfaces as the open failing, which returns an empty path.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    // The pattern block is filled once, e.g. bytes 7, 138, 18, and each chunk starts it again from
    // its first byte.
    QByteArray block(64 * 1024, '\0');
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    std::uint64_t left = size;
    // Chunks of at most the block size, e.g. 150000 bytes go as 65536, 65536 and 18928; size 0
    // leaves an empty file and still returns its path.
    while (left > 0) {
        const auto chunk =
            static_cast<qint64>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(block.size())));
        if (file.write(block.constData(), chunk) != chunk) {
            return {};
        }
        left -= static_cast<std::uint64_t>(chunk);
    }
    return file.flush() ? path : QString();
}

QString TempDir::MakeDir(const QString& name) const {
    const QString path = Path(name);
    // mkpath also succeeds when the directory already exists, so an existing path is returned too.
    return QDir().mkpath(path) ? path : QString();
}

namespace {

struct TextPlace {
    QString text;
    QRect room;  // where the control lets the text go, in the control's coordinates
    QRect drawn; // where the text goes, in the control's coordinates
    bool wrap = false;
};

// The rows that drawing `text` in `font` inks, relative to the top of its line (0 = top of the
// ascent); left and right are those of the line.
QRect InkRows(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    // A margin of one line height on every side catches ink that overhangs the line box before the
    // image edge could cut it off.
    const int margin = metrics.height();
    QImage image(metrics.horizontalAdvance(text) + 2 * margin, 3 * metrics.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(margin, margin + metrics.ascent()), text);
    painter.end();
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Any pixel darker than gray 160 marks its row as inked; the row's scan stops at the
            // first one.
            if (qGray(row[x]) < 160) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    // Text that inks nothing counts as exactly one line high, so it never grows the line it is
    // measured for.
    if (top < 0) {
        return QRect(0, 0, 1, metrics.height());
    }
    // Rows are made relative to the top of the ascent, e.g. with margin 16 ink at image rows
    // 14..33 gives top -2 and bottom 17.
    return QRect(QPoint(0, top - margin), QPoint(0, bottom - margin));
}

QString Describe(const QWidget* widget) {
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

QRect Aligned(const QWidget* widget, Qt::Alignment alignment, QSize size, const QRect& room) {
    // visualAlignment mirrors left and right under a right-to-left layout before the rect is
    // placed.
    return QStyle::alignedRect(widget->layoutDirection(),
                               QStyle::visualAlignment(widget->layoutDirection(), alignment), size, room);
}

// The texts a control shows and the room it gives each of them. Text that scrolls by design
// (the content of an edit) only has to fit in height.
QList<TextPlace> PlacesOf(QWidget* widget) {
    QList<TextPlace> places;
    const QFontMetrics metrics = widget->fontMetrics();
    auto single = [&](const QString& text, const QRect& room, Qt::Alignment alignment) {
        if (text.isEmpty()) {
            return;
        }
        // Laid out by the font's height, drawn wherever the ink goes (an underline may hang
        // below the descent).
        const QRect line =
            Aligned(widget, alignment, QSize(metrics.horizontalAdvance(text), metrics.height()), room);
        const QRect ink = InkRows(widget->font(), text);
        // The line grows upward for ink above the ascent and downward past the font's height, e.g.
        // height 16 with ink rows -2..17 becomes 16 + 2 + 2 = 20 rows.
        places.append(
            {text, room,
             line.adjusted(0, std::min(0, ink.top()), 0, std::max(0, ink.bottom() - metrics.height() + 1))});
    };
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty()) {
            return places;
        }
        // The room is the contents rect shrunk by the label's margin on each side.
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        if (label->wordWrap()) {
            // Wrapped inside the room's width, so mostly the height can exceed the room; a single
            // unbreakable word can still exceed the width.
            const QRect needed =
                metrics.boundingRect(room, Qt::TextWordWrap | label->alignment(), label->text());
            places.append({label->text(), room, needed, true});
        } else {
            single(label->text(), room, label->alignment());
        }
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        const QRect room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        single(check->text(), room, Qt::AlignLeft | Qt::AlignVCenter);
    } else if (auto* push = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        const QRect room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        single(push->text(), room, Qt::AlignCenter);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const QRect room =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        single(combo->currentText(), room, Qt::AlignLeft | Qt::AlignVCenter);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->hasFrame() ? 1 : 0;
        const QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        // An empty edit is measured with a sample having ascender and descender so its height is
        // still checked; width is capped at the room since content scrolls.
        const QString text = edit->text().isEmpty() ? QStringLiteral("Xg") : edit->text();
        const QSize size(std::min(metrics.horizontalAdvance(text), room.width()), metrics.height());
        places.append({text, room, Aligned(widget, edit->alignment(), size, room)});
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect room =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        single(group->title(), room, Qt::AlignLeft | Qt::AlignVCenter);
    } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        QStyleOptionProgressBar option;
        option.initFrom(bar);
        const QRect room = bar->style()->subElementRect(QStyle::SE_ProgressBarContents, &option, bar);
        // Checked against a fixed "100%" rather than the bar's current text.
        single(QStringLiteral("100%"), room, Qt::AlignCenter);
    }
    return places;
}

bool IsRelated(const QWidget* a, const QWidget* b) {
    return a->isAncestorOf(b) || b->isAncestorOf(a);
}

// Controls of the design (named, visible), as opposed to the parts Qt builds inside them.
QList<QWidget*> DesignControls(QWidget* window) {
    QList<QWidget*> controls;
    // findChildren searches the whole tree; Qt's own qt_ parts, unnamed widgets, widgets hidden
    // relative to the window and separate windows are left out.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QLatin1String("qt_")) &&
            widget->isVisibleTo(window) && widget->isWindow() == false) {
            controls.append(widget);
        }
    }
    return controls;
}

} // namespace

QStringList TextProblems(QWidget* window) {
    QStringList problems;
    const QList<QWidget*> controls = DesignControls(window);
    for (QWidget* widget : controls) {
        // Glyphs are checked in the control's primary face only; a character another font would
        // supply still counts as missing.
        const QRawFont face = QRawFont::fromFont(widget->font());
        for (const TextPlace& place : PlacesOf(widget)) {
            const QString what = Describe(widget) + QStringLiteral(" \"") + place.text + QLatin1Char('"');
            if (place.drawn.width() > place.room.width() || place.drawn.height() > place.room.height()) {
                problems.append(QStringLiteral("%1 needs %2x%3, has %4x%5")
                                    .arg(what)
                                    .arg(place.drawn.width())
                                    .arg(place.drawn.height())
                                    .arg(place.room.width())
                                    .arg(place.room.height()));
            }
            // Only the first character the face lacks is reported for each text.
            for (const QChar c : place.text) {
                if (!c.isSpace() && !face.supportsCharacter(c)) {
                    problems.append(
                        QStringLiteral("%1: %2 has no glyph for '%3'").arg(what, face.familyName(), c));
                    break;
                }
            }
            // Mapped into window coordinates so it can be compared with every other control's
            // areas.
            const QRect drawn(widget->mapTo(window, place.drawn.topLeft()), place.drawn.size());
            for (QWidget* other : controls) {
                // Ancestors and descendants are skipped: a control's text always lies inside its
                // parent.
                if (other == widget || IsRelated(other, widget)) {
                    continue;
                }
                // A label is transparent: only its own text is in the way.
                QList<QRect> areas;
                if (qobject_cast<QLabel*>(other) != nullptr) {
                    for (const TextPlace& otherPlace : PlacesOf(other)) {
                        areas.append(
                            QRect(other->mapTo(window, otherPlace.drawn.topLeft()), otherPlace.drawn.size()));
                    }
                } else {
                    // Any other control blocks its whole rectangle; each neighbour is reported at
                    // most once per text.
                    areas.append(QRect(other->mapTo(window, QPoint(0, 0)), other->size()));
                }
                for (const QRect& area : areas) {
                    if (area.intersects(drawn)) {
                        problems.append(QStringLiteral("%1 runs into %2").arg(what, Describe(other)));
                        break;
                    }
                }
            }
        }
    }
    return problems;
}

} // namespace quellmar::test

namespace quellmar {

// QTest uses this to show both records when a comparison fails; QTest::toString allocates the
// string and QTest frees it.
char* toString(const Dialogs::Record& record) {
    const QString text = KindName(record.kind) + QStringLiteral(" \"") + record.text +
                         QStringLiteral("\" \"") + record.detail + QLatin1Char('"');
    return QTest::toString(text);
}

} // namespace quellmar
