// The About window: name, version, credit line, and links to the feedback address and the
// project's web page. Shown modally and reused.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TF_About;
}

class TF_About : public QDialog {
    Q_OBJECT

public:
    explicit TF_About(QWidget* parent = nullptr);
    ~TF_About() override;

private:
    void suiButton1Click();

    std::unique_ptr<Ui::TF_About> ui;
};
