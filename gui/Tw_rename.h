// The batch rename window: a list of chosen files, renamed in one go by replacing a text in each
// path, by appending a suffix, or by one of the Chinese text tools. Shown modally and reused; the
// list survives between showings. Each listed file shows under its path what the tool in use would
// make of it, conflicts included, before anything is renamed; a batch with a conflict is refused,
// any other is renamed all or nothing and can be undone later, also after a restart.
#pragma once

#include "engine/rename/rename.h"

#include <QDialog>
#include <QFuture>
#include <QHash>
#include <QIcon>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class Tw_rename;
}

class QFileIconProvider;

class Tw_rename : public QDialog {
    Q_OBJECT

public:
    explicit Tw_rename(QWidget* parent = nullptr);
    ~Tw_rename() override;

    // Roles of a list item: the line shown under its path, and what it says (a PreviewState).
    static constexpr int kPreviewRole = Qt::UserRole;
    static constexpr int kStateRole = Qt::UserRole + 1;
    enum class PreviewState { Renamed, Unchanged, Conflict, Warning };

    // Lists longer than this are planned on a worker thread and filled in in slices, so that the
    // window keeps answering.
    static constexpr int kLongList = 2000;

    // Replaces the list by `files`, as choosing them with 选 取 does.
    void SetFiles(const QStringList& files);
    // Whether the list or its preview is still being filled in (long lists only).
    bool PreviewPending() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class Tool { Replace, Suffix, Text };

    // Replaces the list by the files chosen in a file dialog; Cancel keeps it.
    void E_SELClick();
    // Replaces the first occurrence of the E_SRC text in each listed path by the E_DEST text.
    void E_REPClick();
    // Appends the E_HZ text to each listed path.
    void B_ADDNClick();
    // Runs the Chinese text tool chosen in CB_TEXTTOOL.
    void B_TEXTClick();
    // Gives the files of the last batch their old names back.
    void B_UNDOClick();

    quellmar::RenameOptions OptionsFor(Tool tool) const;
    // Plans the batch of `tool` and, when it has no conflict, renames all or nothing; tells the
    // outcome, empties the list after a batch that was carried out, keeps it otherwise.
    void Run(Tool tool);

    // Shows under each listed file what the tool last used would do with it.
    void UpdatePreview();
    void PreviewTool(Tool tool);
    void StartPlan();
    void ShowPlan(std::shared_ptr<const quellmar::RenamePlan> plan);
    void FillPreview();
    void FillList();
    void UpdateUndo();
    QIcon IconFor(const QString& path);

    std::unique_ptr<Ui::Tw_rename> ui;
    std::unique_ptr<QFileIconProvider> icons_;
    QHash<QString, QIcon> iconBySuffix_;
    Tool previewTool_ = Tool::Replace;

    QStringList files_; // the listed files, in order
    // The same as the engine takes them, shared with the plans made of them on worker threads.
    std::shared_ptr<const std::vector<std::string>> paths_ = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> told_; // what the repair of their folders told
    int listed_ = 0;                // how many of them have an item yet
    std::uint64_t generation_ = 0;  // counts changes of the list or of the tool's texts
    QFuture<std::shared_ptr<const quellmar::RenamePlan>> planning_;
    bool planAgain_ = false;
    bool awaitingPlan_ = false; // a plan is being made whose preview is still to be shown
    std::shared_ptr<const quellmar::RenamePlan> shown_; // the plan the preview shows
    int filled_ = 0;                                    // its rows set in the list so far
    bool filling_ = false;
};
