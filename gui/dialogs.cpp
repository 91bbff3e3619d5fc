#include "gui/dialogs.h"

#include "engine/text/messages.h"
#include "gui/settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QQueue>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace quellmar {

namespace {

struct Script {
    bool scripted = false;
    QQueue<QStringList> files;
    QQueue<bool> answers;
    QQueue<std::optional<int>> numbers;
    QList<Dialogs::Record> records;
};

Script& State() {
    static Script script;
    return script;
}

// Notes the folder of the first of `files` as where the dialog of `place` was left.
QStringList Remember(const QString& place, const QStringList& files) {
    if (!place.isEmpty() && !files.isEmpty()) {
        Settings::SetLastFolder(place, QFileInfo(files.first()).absolutePath());
    }
    return files;
}

QStringList NextFiles(Dialogs::Kind kind, const QString& place, const QString& filter) {
    State().records.append({kind, filter, QString()});
    return Remember(place, State().files.isEmpty() ? QStringList() : State().files.dequeue());
}

QStringList RunFileDialog(QWidget* parent, const QString& place, const QString& filter,
                          QFileDialog::AcceptMode accept, QFileDialog::FileMode mode,
                          const QString& caption = QString()) {
    QFileDialog dialog(parent, caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    if (accept == QFileDialog::AcceptSave) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (!filter.isEmpty()) {
        dialog.setNameFilter(filter);
    }
    // A folder that is gone since is no error: the dialog starts where it usually does.
    if (const QString folder = place.isEmpty() ? QString() : Settings::LastFolder(place); !folder.isEmpty()) {
        dialog.setDirectory(folder);
    }
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return Remember(place, dialog.selectedFiles());
}

// Swallows, for its life, the keys and clicks that reach the application.
class InputSwallower : public QObject {
public:
    InputSwallower() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputSwallower() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputSwallower(const InputSwallower&) = delete;
    InputSwallower& operator=(const InputSwallower&) = delete;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            return false;
        }
    }
};

// Delivers what is waiting in the queues with keys and clicks swallowed, so that input made
// before a question appears (a Return pressed while an operation ran) cannot answer it.
void DropWaitingInput() {
    const InputSwallower swallow;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A window of the program that stays above the others and shows now (the progress window during
// an operation and right after it), other than `except`.
QWidget* OnTopWindow(const QWidget* except) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != except && window->isVisible() && !window->isMinimized() &&
            window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            return window;
        }
    }
    return nullptr;
}

// The widest of the lines of `text` in `metrics`.
int WidestLine(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        widest = qMax(widest, metrics.horizontalAdvance(line));
    }
    return widest;
}

// Room in a title bar besides the title: the window's icon, its buttons and the margins, as
// desktops draw them.
constexpr int kTitleBarRoom = 110;

// `line` broken wherever it must be so that no piece is wider than `limit`: at blanks where it
// can, and inside a word (a long checksum or a path without blanks) only where it cannot.
QString BreakToWidth(const QFontMetrics& metrics, const QString& line, int limit) {
    if (metrics.horizontalAdvance(line) <= limit) {
        return line;
    }
    QStringList pieces;
    QString piece;
    for (const QString& word : line.split(QLatin1Char(' '))) {
        const QString joined = piece.isEmpty() ? word : piece + QLatin1Char(' ') + word;
        if (metrics.horizontalAdvance(joined) <= limit) {
            piece = joined;
            continue;
        }
        if (!piece.isEmpty()) {
            pieces.append(piece);
        }
        piece = word;
        while (metrics.horizontalAdvance(piece) > limit && piece.size() > 1) {
            qsizetype fits = piece.size() - 1;
            while (fits > 1 && metrics.horizontalAdvance(piece.left(fits)) > limit) {
                --fits;
            }
            pieces.append(piece.left(fits));
            piece = piece.mid(fits);
        }
    }
    if (!piece.isEmpty()) {
        pieces.append(piece);
    }
    return pieces.join(QLatin1Char('\n'));
}

} // namespace

void FitMessageBox(QMessageBox& box, const QString& detail) {
    // Texts come from file names and system errors: never interpret them as markup.
    box.setTextFormat(Qt::PlainText);
    const QWidget* parent = box.parentWidget();
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    // Nothing wider than the screen, less the box's margins and a margin on each side.
    const int limit = screen != nullptr ? screen->availableGeometry().width() - 80 : 560;
    // The title is read whole in the title bar, and the text's longest line on one line.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = box.font();
        bold.setBold(true);
        const int title = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
        const int line =
            WidestLine(label->fontMetrics(), box.text()) + label->fontMetrics().averageCharWidth();
        label->setMinimumWidth(qMin(qMax(title, line), limit));
    }
    if (detail.isEmpty()) {
        return;
    }
    QFont font = box.font();
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        font = label->font();
    }
    const QFontMetrics metrics(font);
    // A line wider than the screen is broken where it must be, so that all of it shows.
    QStringList lines = detail.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        line = BreakToWidth(metrics, line, limit);
    }
    const QString shown = lines.join(QLatin1Char('\n'));
    box.setInformativeText(shown);
    // The informative text follows the text's format only through its own label.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        // Paths and checksums are there to be copied.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Otherwise the detail is wrapped to the width of the short text above it, and a path or a
        // checksum is broken over several lines: it gets the width of its longest line.
        label->setMinimumWidth(qMin(WidestLine(metrics, shown) + metrics.averageCharWidth(), limit));
    }
}

namespace {

// Places `box` beside `window` (below it, or above it where the screen ends), so that it covers
// none of it.
void PlaceBeside(QMessageBox& box, const QWidget& window) {
    const QRect beside = window.frameGeometry();
    const QSize size = box.frameGeometry().size();
    const QScreen* screen = window.screen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
    int y = beside.bottom() + 8;
    if (y + size.height() > area.bottom() && beside.top() - 8 - size.height() >= area.top()) {
        y = beside.top() - 8 - size.height();
    }
    const int x = qBound(area.left(), beside.center().x() - size.width() / 2,
                         qMax(area.left(), area.right() - size.width()));
    box.move(x, y);
}

int RunMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& detail,
                  QMessageBox::StandardButtons buttons) {
    // The progress window stays above the program's other windows during an operation and until
    // its page has said what came of it. A box shown meanwhile belongs to it: the window manager
    // then keeps the box above it, also when the progress window is clicked. The box blocks only
    // the window that asks, so that the progress window's 取消 keeps working while the box waits.
    QWidget* onTop = OnTopWindow(nullptr);
    QMessageBox box(icon, QString::fromLatin1(kAppTitle), text, buttons, onTop != nullptr ? onTop : parent);
    if (onTop != nullptr) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    FitMessageBox(box, detail);
    if (buttons.testFlag(QMessageBox::Cancel)) {
        // Questions may delete: only a deliberate OK says yes.
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        DropWaitingInput();
    }
    // The box takes the keyboard as soon as it shows.
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    if (onTop == nullptr) {
        return box.exec();
    }
    box.setWindowModality(Qt::NonModal);
    // What a modal box would block: the window that asks (the main window), for as long as the box
    // is open. Controls disabled before stay so afterwards.
    QPointer<QWidget> asking = parent != nullptr ? parent->window() : nullptr;
    const bool wasEnabled = asking != nullptr && asking->isEnabled();
    if (asking != nullptr && asking != onTop) {
        asking->setEnabled(false);
    }
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    // The hint set before the first show does not survive it (Qt 6.4): it goes on again, which
    // shows the box anew.
    if (!box.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        box.show();
    }
    PlaceBeside(box, *onTop);
    loop.exec();
    if (asking != nullptr && asking != onTop) {
        asking->setEnabled(wasEnabled);
    }
    if (box.isVisible()) {
        box.hide(); // the application is quitting
        return QMessageBox::Cancel;
    }
    QAbstractButton* clicked = box.clickedButton();
    return clicked != nullptr ? box.standardButton(clicked) : QMessageBox::Cancel;
}

} // namespace

QString Dialogs::OpenFile(QWidget* parent, const QString& place, const QString& filter,
                          const QString& caption) {
    if (State().scripted) {
        const QStringList files = NextFiles(Kind::OpenFile, place, filter);
        return files.isEmpty() ? QString() : files.first();
    }
    // AnyFile: a typed name is handed back even when no such file exists.
    const QStringList files =
        RunFileDialog(parent, place, filter, QFileDialog::AcceptOpen, QFileDialog::AnyFile, caption);
    return files.isEmpty() ? QString() : files.first();
}

QStringList Dialogs::OpenFiles(QWidget* parent, const QString& place, const QString& filter) {
    if (State().scripted) {
        return NextFiles(Kind::OpenFiles, place, filter);
    }
    return RunFileDialog(parent, place, filter, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles);
}

QString Dialogs::SaveFile(QWidget* parent, const QString& place, const QString& filter) {
    if (State().scripted) {
        const QStringList files = NextFiles(Kind::SaveFile, place, filter);
        return files.isEmpty() ? QString() : files.first();
    }
    const QStringList files =
        RunFileDialog(parent, place, filter, QFileDialog::AcceptSave, QFileDialog::AnyFile);
    return files.isEmpty() ? QString() : files.first();
}

void Dialogs::Message(QWidget* parent, const QString& text, const QString& detail) {
    if (State().scripted) {
        State().records.append({Kind::Message, text, detail});
        return;
    }
    RunMessageBox(parent, QMessageBox::NoIcon, text, detail, QMessageBox::Ok);
}

void Dialogs::Notes(QWidget* parent, const std::vector<std::string>& notes) {
    if (notes.empty()) {
        return;
    }
    QStringList lines;
    for (const std::string& note : notes) {
        lines << QString::fromStdString(note);
    }
    Message(parent, QString::fromUtf8(msg::kFolderNotes), lines.join(QLatin1Char('\n')));
}

bool Dialogs::Question(QWidget* parent, const QString& text) {
    if (State().scripted) {
        State().records.append({Kind::Question, text, QString()});
        return State().answers.isEmpty() ? false : State().answers.dequeue();
    }
    // Anything but OK (Cancel, Esc, the title bar, a box that could not run) is no.
    return RunMessageBox(parent, QMessageBox::NoIcon, text, QString(),
                         QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

std::optional<int> Dialogs::Number(QWidget* parent, const QString& text, int value, int lowest, int highest) {
    if (State().scripted) {
        State().records.append(
            {Kind::Number, text, QStringLiteral("%1 %2…%3").arg(value).arg(lowest).arg(highest)});
        const std::optional<int> number =
            State().numbers.isEmpty() ? std::nullopt : State().numbers.dequeue();
        return number ? std::optional<int>(std::clamp(*number, lowest, highest)) : std::nullopt;
    }
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QString::fromLatin1(kAppTitle));
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setLabelText(text);
    dialog.setIntRange(lowest, highest);
    dialog.setIntValue(std::clamp(value, lowest, highest));
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.intValue();
}

void Dialogs::Error(QWidget* parent, const QString& text) {
    if (State().scripted) {
        State().records.append({Kind::Error, text, QString()});
        return;
    }
    RunMessageBox(parent, QMessageBox::Critical, text, QString(), QMessageBox::Ok);
}

void Dialogs::SetScripted(bool scripted) {
    State() = Script();
    State().scripted = scripted;
}

bool Dialogs::Scripted() {
    return State().scripted;
}

void Dialogs::QueueFiles(const QStringList& files) {
    State().files.enqueue(files);
}

void Dialogs::QueueAnswer(bool ok) {
    State().answers.enqueue(ok);
}

void Dialogs::QueueNumber(std::optional<int> number) {
    State().numbers.enqueue(number);
}

qsizetype Dialogs::PendingAnswers() {
    return State().files.size() + State().answers.size() + State().numbers.size();
}

QList<Dialogs::Record> Dialogs::TakeRecords() {
    return std::exchange(State().records, {});
}

QString KindName(Dialogs::Kind kind) {
    switch (kind) {
    case Dialogs::Kind::Message:
        return QStringLiteral("Message");
    case Dialogs::Kind::Question:
        return QStringLiteral("Question");
    case Dialogs::Kind::Error:
        return QStringLiteral("Error");
    case Dialogs::Kind::OpenFile:
        return QStringLiteral("OpenFile");
    case Dialogs::Kind::OpenFiles:
        return QStringLiteral("OpenFiles");
    case Dialogs::Kind::SaveFile:
        return QStringLiteral("SaveFile");
    case Dialogs::Kind::Number:
        return QStringLiteral("Number");
    }
    return QString();
}

} // namespace quellmar
