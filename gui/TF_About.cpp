/*
 * Builds the About dialog from its form, writes the short version into its label and the feedback
 * and web page links into its two link labels, and closes it from its one button.
 */
#include "gui/TF_About.h"
#include "ui_TF_About.h"

#include "gui/command.h"

#include "engine/version.h"
#include "gui/addresses.h"

TF_About::TF_About(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TF_About>()) {
    ui->setupUi(this);
    ui->Label2->setText(QStringLiteral("ver ") + QString::fromLatin1(quellmar::kShortVersion));
    // Title bar, system menu and close button only: the window offers no minimize or maximize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Closing this dialog never counts toward ending the application, even when it is the last
    // window shown.
    setAttribute(Qt::WA_QuitOnClose, false);

    ui->suiURLLabel1->setText(QString::fromLatin1(quellmar::kFeedbackAddress));
    ui->suiURLLabel1->SetUrl(quellmar::FeedbackUrl());
    ui->suiURLLabel2->SetUrl(quellmar::WebPageUrl());

    quellmar::ConnectCommand(ui->suiButton1, &QPushButton::clicked, this, &TF_About::suiButton1Click);
}

TF_About::~TF_About() = default;

void TF_About::suiButton1Click() {
    close();
}
