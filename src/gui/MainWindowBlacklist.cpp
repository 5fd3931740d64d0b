// The main window's blacklist: loading, reloading and saving blacklist.lst, the list box
// that shows it, and the file chooser that picks a program to add.
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPointer>
#include <QScopeGuard>
#include <QSortFilterProxyModel>

#include "BlacklistFile.h"
#include "BlacklistFileSync.h"
#include "BlacklistListBox.h"
#include "ErrorReport.h"
#include "ProgramFiles.h"
#include "Unit1.h"

namespace {

// What the file dialog lists while its programs' file type is chosen where programs are
// told by their executable bit: folders, and the files the user may run.
class RunnableFilesOnly : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  void SetActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!active_ || files == nullptr) return true;
    const QModelIndex index = files->index(row, 0, parent);
    return files->isDir(index) || files->fileInfo(index).isExecutable();
  }

 private:
  bool active_ = true;
};

}  // namespace

vivuve::BlacklistFileSync& TQBVForm::BlacklistFile() {
  if (FBlacklistFile == nullptr) {
    FBlacklistFile = new vivuve::BlacklistFileSync(
        QString::fromLatin1(vivuve::kBlacklistFileName), [this] { return FBlacklist.Entries(); },
        [this](std::vector<std::string> entries) { SetBlacklist(std::move(entries)); }, this);
  }
  return *FBlacklistFile;
}

void TQBVForm::LoadBlacklist() {
  auto entries = BlacklistFile().Load();
  if (entries) SetBlacklist(std::move(*entries));
}

void TQBVForm::SaveBlacklist() {
  // Lines the file gained on disk since it was last read or written, also while it is
  // saved, are kept, and shown.
  BlacklistFile().Save(FBlacklist.Entries());
}

void TQBVForm::SetBlacklist(std::vector<std::string> entries) {
  ListBoxBlackList->setUpdatesEnabled(false);
  const auto updatesBack = qScopeGuard([this] { ListBoxBlackList->setUpdatesEnabled(true); });
  vivuve::UnableToInsertLineWhenOutOfMemory(
      [&] { ListBoxBlackList->Model().Assign(std::move(entries)); });
}

void TQBVForm::AppendToBlacklist(const std::string& name) {
  vivuve::UnableToInsertLineWhenOutOfMemory([&] { ListBoxBlackList->Model().Append(name); });
}

QString TQBVForm::DefaultChooseExecutableFile() {
  // However the dialog ends, the keyboard comes back to this window and the control that
  // had it: without a window manager nobody else hands it back, and the next key would
  // go nowhere.
  const auto giveKeyboardBack = qScopeGuard([this, focused = QPointer<QWidget>(focusWidget())] {
    if (!isVisible()) return;
    activateWindow();
    if (focused != nullptr) focused->setFocus(Qt::OtherFocusReason);
  });
  QFileDialog dialog(this, QStringLiteral("Select executive file for add BLACKLIST"));
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // The programs of this system first, all files second. Name filters here match in any
  // letter case.
  const vivuve::ProgramFileFilter programs = vivuve::ProgramFileFilterOfThisSystem();
  const QString programsFilter = QString::fromStdString(programs.nameFilter);
  dialog.setNameFilters({programsFilter, QStringLiteral("All files (*)")});
  if (programs.runnableOnly) {
    auto* runnable = new RunnableFilesOnly(&dialog);
    dialog.setProxyModel(runnable);
    connect(&dialog, &QFileDialog::filterSelected, runnable,
            [runnable, programsFilter](const QString& chosen) {
              runnable->SetActive(chosen == programsFilter);
            });
  }
  if (!FLastChosenFile.isEmpty()) dialog.selectFile(FLastChosenFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  FLastChosenFile = dialog.selectedFiles().constFirst();
  return FLastChosenFile;
}
