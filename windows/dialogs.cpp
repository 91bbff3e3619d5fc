#include "windows/dialogs.h"

#include "windows/settings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QQueue>
#include <QScreen>

#include <utility>

namespace quellmar {

namespace {

struct Script {
    bool scripted = false;
    QQueue<QStringList> files;
    QQueue<bool> answers;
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

int RunMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& detail,
                  QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromLatin1(kAppTitle), text, buttons, parent);
    // Texts come from file names and system errors: never interpret them as markup.
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        // The informative text follows the text's format only through its own label.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            label->setTextFormat(Qt::PlainText);
            // Otherwise the detail is wrapped to the width of the short text above it, and a path
            // is broken over several lines: it gets the width of its longest line, up to half the
            // screen.
            const QFontMetrics metrics(label->font());
            int widest = 0;
            for (const QString& line : detail.split(QLatin1Char('\n'))) {
                widest = qMax(widest, metrics.horizontalAdvance(line));
            }
            const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
            const int limit = screen != nullptr ? screen->availableGeometry().width() / 2 : 480;
            label->setMinimumWidth(qMin(widest + metrics.averageCharWidth(), limit));
        }
    }
    if (buttons.testFlag(QMessageBox::Cancel)) {
        // Questions may delete: only a deliberate OK says yes.
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        DropWaitingInput();
    }
    return box.exec();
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

bool Dialogs::Question(QWidget* parent, const QString& text) {
    if (State().scripted) {
        State().records.append({Kind::Question, text, QString()});
        return State().answers.isEmpty() ? false : State().answers.dequeue();
    }
    // Anything but OK (Cancel, Esc, the title bar, a box that could not run) is no.
    return RunMessageBox(parent, QMessageBox::NoIcon, text, QString(),
                         QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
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

qsizetype Dialogs::PendingAnswers() {
    return State().files.size() + State().answers.size();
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
    }
    return QString();
}

} // namespace quellmar
