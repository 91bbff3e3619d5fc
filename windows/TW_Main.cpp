#include "TW_Main.h"
#include "ui_TW_Main.h"

#include "TF_About.h"
#include "Tw_rename.h"
#include "addresses.h"
#include "globals.h"
#include "shell.h"
#include "skin.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

TW_Main::TW_Main(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TW_Main>()) {
    ui->setupUi(this);

    ui->suiMainMenu1->setFixedHeight(22);
    SetUpToolBar();
    SetUpStatusBar();

    connect(ui->N4, &QAction::triggered, this, &TW_Main::N4Click);
    connect(ui->ToolButton1, &QAction::triggered, this, &TW_Main::ToolButton1Click);
    connect(ui->N6, &QAction::triggered, this, &TW_Main::N6Click);
    connect(ui->ToolButton2, &QAction::triggered, this, &TW_Main::ToolButton2Click);
    connect(ui->N3, &QAction::triggered, this, &TW_Main::N3Click);
    connect(ui->ToolButton4, &QAction::triggered, this, &TW_Main::ToolButton4Click);
    connect(ui->N7, &QAction::triggered, this, &TW_Main::N7Click);
    connect(ui->S1, &QAction::triggered, this, &TW_Main::S1Click);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TW_Main::~TW_Main() = default;

void TW_Main::SetUpToolBar() {
    ui->suiToolBar1->setFixedHeight(30);
    ui->ToolButton1->setIcon(quellmar::PictureIcon(QStringLiteral("exit")));
    ui->ToolButton2->setIcon(quellmar::PictureIcon(QStringLiteral("rename")));
    ui->ToolButton4->setIcon(quellmar::PictureIcon(QStringLiteral("help")));
    QAction* gap = ui->suiToolBar1->insertSeparator(ui->ToolButton2);
    gap->setObjectName(QStringLiteral("ToolButton3"));
    // The buttons carry the names of their commands, so that they can be found like any
    // other control.
    for (QAction* action : {ui->ToolButton1, ui->ToolButton2, ui->ToolButton4}) {
        QWidget* button = ui->suiToolBar1->widgetForAction(action);
        button->setObjectName(action->objectName());
        button->setFixedSize(31, 25);
    }
}

void TW_Main::SetUpStatusBar() {
    ui->StatusBar1->setFixedHeight(19);
    auto* web = new QLabel(QString::fromLatin1(quellmar::kWebAddress), ui->StatusBar1);
    web->setObjectName(QStringLiteral("StatusPanel1"));
    web->setFixedWidth(200);
    auto* mail = new QLabel(QString::fromLatin1(quellmar::kFeedbackAddress), ui->StatusBar1);
    mail->setObjectName(QStringLiteral("StatusPanel2"));
    mail->setMinimumWidth(50);
    ui->StatusBar1->addWidget(web);
    ui->StatusBar1->addWidget(mail, 1);
}

void TW_Main::ShowRenameWindow() {
    if (w_rename != nullptr) {
        w_rename->exec();
    }
}

void TW_Main::ShowAboutWindow() {
    if (F_About != nullptr) {
        F_About->exec();
    }
}

void TW_Main::N4Click() {
    close();
}

void TW_Main::ToolButton1Click() {
    close();
}

void TW_Main::N6Click() {
    ShowRenameWindow();
}

void TW_Main::ToolButton2Click() {
    ShowRenameWindow();
}

void TW_Main::N3Click() {
    ShowAboutWindow();
}

void TW_Main::ToolButton4Click() {
    ShowAboutWindow();
}

void TW_Main::N7Click() {
    quellmar::Shell::Open(quellmar::WebPageUrl());
}

void TW_Main::S1Click() {
    quellmar::Shell::Open(quellmar::FeedbackUrl());
}
