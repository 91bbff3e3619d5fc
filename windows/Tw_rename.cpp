#include "Tw_rename.h"
#include "ui_Tw_rename.h"

#include "command.h"

#include "dialogs.h"
#include "sysfile.h"

#include <QFile>
#include <QListWidgetItem>

Tw_rename::Tw_rename(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::Tw_rename>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);

    quellmar::ConnectCommand(ui->E_SEL, &QPushButton::clicked, this, &Tw_rename::E_SELClick);
    quellmar::ConnectCommand(ui->E_REP, &QPushButton::clicked, this, &Tw_rename::E_REPClick);
    quellmar::ConnectCommand(ui->B_ADDN, &QPushButton::clicked, this, &Tw_rename::B_ADDNClick);
}

Tw_rename::~Tw_rename() = default;

void Tw_rename::E_SELClick() {
    const QStringList files = quellmar::Dialogs::OpenFiles(this, QString());
    if (files.isEmpty()) {
        return;
    }
    ui->LB_FILES->clear();
    ui->LB_FILES->addItems(files);
}

void Tw_rename::E_REPClick() {
    const QString search = ui->E_SRC->text();
    const QString replacement = ui->E_DEST->text();
    if (search.isEmpty() || replacement.isEmpty()) {
        return;
    }
    // The whole path is searched, so a match in a directory name moves the file to another
    // directory, or fails when that directory does not exist.
    RenameAll([&](const QString& path) {
        const qsizetype at = path.indexOf(search, 0, Qt::CaseSensitive);
        if (at < 0) {
            return QString();
        }
        return path.left(at) + replacement + path.mid(at + search.size());
    });
}

void Tw_rename::B_ADDNClick() {
    const QString suffix = ui->E_HZ->text();
    if (suffix.isEmpty()) {
        return;
    }
    RenameAll([&](const QString& path) { return path + suffix; });
}

void Tw_rename::RenameAll(const std::function<QString(const QString&)>& target) {
    for (int row = 0; row < ui->LB_FILES->count(); ++row) {
        const QString from = ui->LB_FILES->item(row)->text();
        const QString to = target(from);
        if (to.isEmpty()) {
            continue;
        }
        // Never onto an existing name: a plain rename() would silently replace that file. A new
        // name equal to the old one exists too, so it fails the same way, and nothing is lost.
        // The captions keep the old names: a repeated run fails at the first file renamed.
        if (quellmar::sys::RenameNoReplace(QFile::encodeName(from).constData(),
                                           QFile::encodeName(to).constData()) != 0) {
            quellmar::Dialogs::Message(this, QStringLiteral("更改文件名时发生错误！"));
            return;
        }
    }
    quellmar::Dialogs::Message(this, QStringLiteral("文件更名完成！"));
    ui->LB_FILES->clear();
}
