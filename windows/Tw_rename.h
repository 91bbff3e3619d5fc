// The batch rename window: a list of chosen files, renamed in one go by replacing a text in
// each path or by appending a suffix. Shown modally and reused; the list survives between
// showings.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class Tw_rename;
}

class Tw_rename : public QDialog {
    Q_OBJECT

public:
    explicit Tw_rename(QWidget* parent = nullptr);
    ~Tw_rename() override;

private:
    // Replaces the list by the files chosen in a file dialog; Cancel keeps it.
    void E_SELClick();
    // Replaces the first occurrence of the E_SRC text in each listed path by the E_DEST text.
    void E_REPClick();
    // Appends the E_HZ text to each listed path.
    void B_ADDNClick();

    // Renames every listed file, first to last, to the name `target` gives for its path
    // (nothing to do for that file when it gives ""). Stops with a message on the first rename
    // that fails and keeps the list; otherwise reports completion and empties the list.
    void RenameAll(const std::function<std::string(const std::string&)>& target);

    std::unique_ptr<Ui::Tw_rename> ui;
};
