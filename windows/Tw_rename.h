// The batch rename window: a list of chosen files, renamed in one go by replacing a text in
// each path or by appending a suffix. Shown modally and reused; the list survives between
// showings.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class Tw_rename;
}

class Tw_rename : public QDialog {
    Q_OBJECT

public:
    explicit Tw_rename(QWidget* parent = nullptr);
    ~Tw_rename() override;

private:
    std::unique_ptr<Ui::Tw_rename> ui;
};
