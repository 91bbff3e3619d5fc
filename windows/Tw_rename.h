// The batch rename window: a list of chosen files, renamed in one go by replacing a text in
// each path or by appending a suffix. Shown modally and reused; the list survives between
// showings. Each listed file shows under its path what the tool being edited would make of it,
// conflicts included, before anything is renamed.
#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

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
    enum class PreviewState { Renamed, Unchanged, Conflict };

    // Replaces the list by `files`, as choosing them with 选 取 does.
    void SetFiles(const QStringList& files);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Replaces the list by the files chosen in a file dialog; Cancel keeps it.
    void E_SELClick();
    // Replaces the first occurrence of the E_SRC text in each listed path by the E_DEST text.
    void E_REPClick();
    // Appends the E_HZ text to each listed path.
    void B_ADDNClick();

    // The new name of `path` under the replace tool, "" when it keeps its name.
    std::string Replaced(const std::string& path) const;
    // The same under the suffix tool.
    std::string Suffixed(const std::string& path) const;

    // Renames every listed file, first to last, to the name `target` gives for its path
    // (nothing to do for that file when it gives ""). Stops with a message on the first rename
    // that fails and keeps the list; otherwise reports completion and empties the list.
    void RenameAll(const std::function<std::string(const std::string&)>& target);

    // Shows under each listed file what the tool last edited would do with it.
    void UpdatePreview();
    void PreviewTool(bool suffix);
    QIcon IconFor(const QString& path);

    std::unique_ptr<Ui::Tw_rename> ui;
    std::unique_ptr<QFileIconProvider> icons_;
    QHash<QString, QIcon> iconBySuffix_;
    bool previewSuffix_ = false; // the suffix tool was edited last, not the replace tool
};
