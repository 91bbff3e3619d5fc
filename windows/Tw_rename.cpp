#include "Tw_rename.h"
#include "ui_Tw_rename.h"

Tw_rename::Tw_rename(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::Tw_rename>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);
}

Tw_rename::~Tw_rename() = default;
