/*
 * A directory chooser dialog. It lists the mounted volumes in a combo box, each item holding its
 * root path, and builds a directory tree only along the path being shown. Each tree item lists its
 * subdirectories once, the first time it is expanded. ShowDirectory rebuilds the tree from the
 * volume root that holds the path, choosing the longest matching root. showEvent refreshes the
 * volumes and climbs up from the last place until it finds one that still exists. The place the
 * tree points at is saved as the destination's last folder whenever the dialog ends, and the
 * constructor starts from that folder.
 */
#include "gui/TfrmDir.h"
#include "ui_TfrmDir.h"

#include "gui/command.h"
#include "gui/settings.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStorageInfo>
#include <QTreeWidgetItem>

#include <algorithm>

namespace {

// Item data roles: the item's full directory path, and whether its subdirectories have been listed
// yet.
constexpr int kPathRole = Qt::UserRole;
constexpr int kListedRole = Qt::UserRole + 1;

QString Normalised(const QString& path) {
    return QDir::cleanPath(QDir(path).absolutePath());
}

// True when `path` is `root` or lies below it.
bool IsWithin(const QString& path, const QString& root) {
    // The root "/" holds every absolute path; the general test below would wrongly ask for a "//"
    // prefix.
    if (root == QLatin1String("/")) {
        return path.startsWith(QLatin1Char('/'));
    }
    // Requiring the separator keeps a sibling such as "/mnt/data2" from counting as within
    // "/mnt/data".
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

QTreeWidgetItem* NewDirItem(const QString& text, const QString& path) {
    auto* item = new QTreeWidgetItem(QStringList(text));
    item->setData(0, kPathRole, path);
    item->setToolTip(0, path);
    // Whether there are subdirectories is only known once listed; until then offer to open.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

} // namespace

TfrmDir::TfrmDir(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfrmDir>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);

    quellmar::ConnectCommand(ui->btnOK, &QPushButton::clicked, this, &TfrmDir::btnOKClick);
    quellmar::ConnectCommand(ui->btnCancel, &QPushButton::clicked, this, &TfrmDir::btnCancelClick);
    quellmar::ConnectCommand(ui->DriveComboBox1, &QComboBox::activated, this, &TfrmDir::DriveComboBox1Change);
    quellmar::ConnectCommand(ui->Directory, &QTreeWidget::itemExpanded, this, &TfrmDir::DirectoryExpanded);

    // The volumes must be listed before ShowDirectory, which needs the volume that holds the path.
    FillDrives();
    // Where the user was the last time, in this run or an earlier one; else where the program was
    // started.
    if (!ShowDirectory(quellmar::Settings::LastFolder(quellmar::place::kDestination)) &&
        !ShowDirectory(QDir::currentPath())) {
        ShowDirectory(QDir::rootPath());
    }

    // Centred on the desktop rather than on the window that opens it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TfrmDir::~TfrmDir() = default;

QString TfrmDir::CurrentDir() const {
    const QTreeWidgetItem* item = ui->Directory->currentItem();
    return item != nullptr ? item->data(0, kPathRole).toString() : QString();
}

bool TfrmDir::ShowDirectory(const QString& path) {
    const QString target = Normalised(path);
    // The empty check comes first because Normalised("") turns into the current directory, which
    // would otherwise be shown.
    if (path.isEmpty() || !QFileInfo(target).isDir()) {
        return false;
    }
    const int drive = DriveIndexOf(target);
    // The value is -1 when no listed root holds the target, for example a volume that has just
    // gone.
    if (drive < 0) {
        return false;
    }
    ui->DriveComboBox1->setCurrentIndex(drive);
    const QString root = ui->DriveComboBox1->itemData(drive).toString();

    // The tree is rebuilt along the path, so every showing lists the directories as they are now.
    ui->Directory->clear();
    QTreeWidgetItem* item = NewDirItem(root, root);
    ui->Directory->addTopLevelItem(item);
    // For example, root "/" and target "/home/u" give the parts "home" and "u", while root
    // "/mnt/usb" and target "/mnt/usb/a" give only "a".
    const QStringList parts = target.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // The directory is listed before its children are searched, so the next part can be
        // matched among them.
        Populate(item);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && next == nullptr; ++i) {
            if (item->child(i)->text(0) == part) {
                next = item->child(i);
            }
        }
        if (next == nullptr) {
            // Not listed (a hidden directory): show it anyway, it is where the user is.
            const QString parent = item->data(0, kPathRole).toString();
            // A root like "/" already ends with the separator, so a second one is not added.
            next = NewDirItem(part, parent.endsWith(QLatin1Char('/')) ? parent + part
                                                                      : parent + QLatin1Char('/') + part);
            item->addChild(next);
        }
        item->setExpanded(true);
        item = next;
    }
    ui->Directory->setCurrentItem(item);
    ui->Directory->scrollToItem(item);
    return true;
}

void TfrmDir::showEvent(QShowEvent* event) {
    // Volumes may have come or gone since the last showing.
    const QString current = CurrentDir();
    FillDrives();
    QString place = current;
    // The loop climbs to the parent until one shows, for example "/mnt/usb/a" to "/mnt/usb" to
    // "/mnt" to "/". When path() returns the same string at the root, the place becomes empty and
    // the loop stops.
    while (!place.isEmpty() && !ShowDirectory(place)) {
        const QString up = QFileInfo(place).path();
        place = up == place ? QString() : up;
    }
    if (place.isEmpty()) {
        ShowDirectory(QDir::rootPath());
    }
    QDialog::showEvent(event);
}

void TfrmDir::done(int result) {
    // OK, Cancel, Esc and the title bar's close all end here, so the place is saved in every case.
    if (const QString place = CurrentDir(); !place.isEmpty()) {
        quellmar::Settings::SetLastFolder(quellmar::place::kDestination, place);
    }
    QDialog::done(result);
}

void TfrmDir::keyPressEvent(QKeyEvent* event) {
    // Only a plain Esc counts as Cancel; Esc with a modifier goes on to QDialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        btnCancelClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmDir::btnOKClick() {
    SelDir = CurrentDir();
    accept();
}

void TfrmDir::btnCancelClick() {
    SelDir.clear();
    reject();
}

void TfrmDir::DriveComboBox1Change(int index) {
    ShowDirectory(ui->DriveComboBox1->itemData(index).toString());
}

void TfrmDir::DirectoryExpanded(QTreeWidgetItem* item) {
    Populate(item);
}

void TfrmDir::FillDrives() {
    // The root path comes first with no display name, so it is index 0 even when no mounted volume
    // reports it.
    QStringList roots{QDir::rootPath()};
    QStringList names{QString()};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = Normalised(volume.rootPath());
        // Volumes that are not ready are skipped, as are roots already listed, such as "/" itself.
        if (!volume.isValid() || !volume.isReady() || roots.contains(root) || !QFileInfo(root).isDir()) {
            continue;
        }
        roots.append(root);
        // A display name equal to the root is dropped, so the item does not read "/ [/]".
        names.append(volume.displayName() != root ? volume.displayName() : QString());
    }
    ui->DriveComboBox1->clear();
    for (qsizetype i = 0; i < roots.size(); ++i) {
        const QString text = names[i].isEmpty() ? roots[i] : roots[i] + QStringLiteral(" [") + names[i] + ']';
        ui->DriveComboBox1->addItem(text, roots[i]);
    }
    // Long mount paths are cut in the box itself; the open list shows them whole.
    QAbstractItemView* list = ui->DriveComboBox1->view();
    list->setMinimumWidth(std::max(ui->DriveComboBox1->width(), list->sizeHintForColumn(0) + 24));
}

int TfrmDir::DriveIndexOf(const QString& path) const {
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < ui->DriveComboBox1->count(); ++i) {
        const QString root = ui->DriveComboBox1->itemData(i).toString();
        // A strictly longer root wins. "/mnt/usb/a" lies within both "/" and "/mnt/usb", and the
        // latter is chosen. Between roots of equal length, the first one is kept.
        if (IsWithin(path, root) && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    return best;
}

void TfrmDir::Populate(QTreeWidgetItem* item) {
    // The listed flag makes later expansions cost nothing and keeps children that were already
    // added.
    if (item->data(0, kListedRole).toBool()) {
        return;
    }
    item->setData(0, kListedRole, true);
    const QString path = item->data(0, kPathRole).toString();
    const QStringList names = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                   QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    QStringList present;
    // Children already present, such as a hidden directory added by ShowDirectory, are not added a
    // second time.
    for (int i = 0; i < item->childCount(); ++i) {
        present.append(item->child(i)->text(0));
    }
    for (const QString& name : names) {
        if (!present.contains(name)) {
            const QString child =
                path.endsWith(QLatin1Char('/')) ? path + name : path + QLatin1Char('/') + name;
            item->addChild(NewDirItem(name, child));
        }
    }
    // A directory found empty loses the expand indicator that NewDirItem had offered.
    if (item->childCount() == 0) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
}
