#include "dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QQueue>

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

QStringList NextFiles(Dialogs::Kind kind, const QString& filter) {
    State().records.append({kind, filter});
    return State().files.isEmpty() ? QStringList() : State().files.dequeue();
}

// The folder the next file dialog starts in: where the user last chose a file.
QString& LastFolder() {
    static QString folder;
    return folder;
}

QStringList RunFileDialog(QWidget* parent, const QString& filter, QFileDialog::AcceptMode accept,
                          QFileDialog::FileMode mode) {
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    if (accept == QFileDialog::AcceptSave) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (!filter.isEmpty()) {
        dialog.setNameFilter(filter);
    }
    if (!LastFolder().isEmpty()) {
        dialog.setDirectory(LastFolder());
    }
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty()) {
        LastFolder() = QFileInfo(files.first()).absolutePath();
    }
    return files;
}

int RunMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                  QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromLatin1(kAppTitle), text, buttons, parent);
    // Texts come from file names and system errors: never interpret them as markup.
    box.setTextFormat(Qt::PlainText);
    if (buttons.testFlag(QMessageBox::Cancel)) {
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
    }
    return box.exec();
}

} // namespace

QString Dialogs::OpenFile(QWidget* parent, const QString& filter) {
    if (State().scripted) {
        const QStringList files = NextFiles(Kind::OpenFile, filter);
        return files.isEmpty() ? QString() : files.first();
    }
    // AnyFile: a typed name is handed back even when no such file exists.
    const QStringList files = RunFileDialog(parent, filter, QFileDialog::AcceptOpen, QFileDialog::AnyFile);
    return files.isEmpty() ? QString() : files.first();
}

QStringList Dialogs::OpenFiles(QWidget* parent, const QString& filter) {
    if (State().scripted) {
        return NextFiles(Kind::OpenFiles, filter);
    }
    return RunFileDialog(parent, filter, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles);
}

QString Dialogs::SaveFile(QWidget* parent, const QString& filter) {
    if (State().scripted) {
        const QStringList files = NextFiles(Kind::SaveFile, filter);
        return files.isEmpty() ? QString() : files.first();
    }
    const QStringList files = RunFileDialog(parent, filter, QFileDialog::AcceptSave, QFileDialog::AnyFile);
    return files.isEmpty() ? QString() : files.first();
}

void Dialogs::Message(QWidget* parent, const QString& text) {
    if (State().scripted) {
        State().records.append({Kind::Message, text});
        return;
    }
    RunMessageBox(parent, QMessageBox::NoIcon, text, QMessageBox::Ok);
}

bool Dialogs::Question(QWidget* parent, const QString& text) {
    if (State().scripted) {
        State().records.append({Kind::Question, text});
        return State().answers.isEmpty() ? false : State().answers.dequeue();
    }
    return RunMessageBox(parent, QMessageBox::NoIcon, text, QMessageBox::Ok | QMessageBox::Cancel) !=
           QMessageBox::Cancel;
}

void Dialogs::Error(QWidget* parent, const QString& text) {
    if (State().scripted) {
        State().records.append({Kind::Error, text});
        return;
    }
    RunMessageBox(parent, QMessageBox::Critical, text, QMessageBox::Ok);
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
