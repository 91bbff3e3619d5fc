// The directory chooser: a list of the machine's volumes and a directory tree. Shown modally;
// the choice is handed back by SelectedDir(), and exec() is Accepted only for OK. The window lives on
// between showings and keeps the place last browsed, also for the next run of the program.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QTreeWidgetItem;

namespace Ui {
class TfrmDir;
}

class TfrmDir : public QDialog {
    Q_OBJECT

public:
    explicit TfrmDir(QWidget* parent = nullptr);
    ~TfrmDir() override;

    // The directory handed back: set by OK (without a trailing separator, except for the root
    // "/"), cleared by Cancel and Esc, left alone when the window is closed from its title bar.
    // "" means no choice; it starts as "".
    QString SelectedDir() const { return SelDir; }

    // The directory the tree points at.
    QString CurrentDir() const;
    // Points the tree at `path`, switching to the volume that holds it. False, and nothing
    // changes, when `path` is not a directory.
    bool ShowDirectory(const QString& path);

    // Ends a showing; the place browsed is remembered whichever way it ends.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    // Esc is Cancel.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void btnOKClick();
    void btnCancelClick();
    void DriveComboBox1Change(int index);
    void DirectoryExpanded(QTreeWidgetItem* item);

    // Lists the mounted volumes; the root comes first.
    void FillDrives();
    // Index in the volume list of the volume holding `path` (the longest matching root).
    int DriveIndexOf(const QString& path) const;
    // Adds the subdirectories of `item`'s directory once.
    void Populate(QTreeWidgetItem* item);

    std::unique_ptr<Ui::TfrmDir> ui;
    QString SelDir;
};
