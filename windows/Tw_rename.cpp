#include "windows/Tw_rename.h"
#include "ui_Tw_rename.h"

#include "engine/messages.h"
#include "engine/rename.h"
#include "windows/command.h"
#include "windows/dialogs.h"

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
    const std::string from = QFile::encodeName(search).toStdString();
    const std::string to = QFile::encodeName(replacement).toStdString();
    RenameAll([&](const std::string& path) { return quellmar::ReplaceFirst(path, from, to); });
}

void Tw_rename::B_ADDNClick() {
    const QString suffix = ui->E_HZ->text();
    if (suffix.isEmpty()) {
        return;
    }
    const std::string added = QFile::encodeName(suffix).toStdString();
    RenameAll([&](const std::string& path) { return path + added; });
}

void Tw_rename::RenameAll(const std::function<std::string(const std::string&)>& target) {
    std::vector<quellmar::RenameItem> items;
    for (int row = 0; row < ui->LB_FILES->count(); ++row) {
        const std::string from = QFile::encodeName(ui->LB_FILES->item(row)->text()).toStdString();
        items.push_back({from, target(from)});
    }
    // Never onto an existing name; the captions keep the old names, so a repeated run fails at the
    // first file renamed.
    if (quellmar::RenameAll(items).failed) {
        quellmar::Dialogs::Message(this, QString::fromUtf8(quellmar::msg::kRenameFailed));
        return;
    }
    quellmar::Dialogs::Message(this, QString::fromUtf8(quellmar::msg::kRenameDone));
    ui->LB_FILES->clear();
}
