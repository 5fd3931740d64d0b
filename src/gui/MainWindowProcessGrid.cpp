// The process grid: its view's key handling and repainting of the rows in view, the
// selected row the main window's handlers act on, and the refresh that keeps the
// selection on the process the user selected.
#include <QKeyEvent>
#include <algorithm>

#include "ErrorReport.h"
#include "ProcessTableModel.h"
#include "Unit1.h"

namespace vivuve {

void ProcessGridView::keyPressEvent(QKeyEvent* event) {
  RunGuarded(this, [&] {
    if (onKeyDown) onKeyDown(event->key(), event->modifiers());
    // One typed character, as the bytes names are made of: a letter outside ASCII is
    // several bytes.
    const QString text = event->text();
    const bool oneCharacter =
        text.size() == 1 || (text.size() == 2 && text.front().isHighSurrogate());
    if (onKeyPress && oneCharacter && text.front() >= QChar(0x20) && text.front() != QChar(0x7F)) {
      onKeyPress(text.toLocal8Bit().toStdString());
    }
  });
  QTableView::keyPressEvent(event);
}

void ProcessGridView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
  // Each cycle may report a long span of changed rows; most of them are out of view.
  const int firstInView = rowAt(0);
  int lastInView = rowAt(viewport()->height() - 1);
  if (lastInView < 0) lastInView = model()->rowCount() - 1;
  const int first = std::max(topLeft.row(), std::max(firstInView, 0));
  const int last = std::min(bottomRight.row(), lastInView);
  if (first > last) return;
  QTableView::dataChanged(model()->index(first, topLeft.column()),
                          model()->index(last, bottomRight.column()), roles);
}

}  // namespace vivuve

int TQBVForm::SelectedGridRow() const {
  // The row the user sees selected, which the current cell need not be on.
  const QModelIndexList rows = StringGridProcessList->selectionModel()->selectedRows();
  return rows.isEmpty() ? 0 : rows.constFirst().row() + 1;
}

const vivuve::TProcInfo* TQBVForm::SelectedProcess() const {
  const int r = SelectedGridRow();
  // Before the first snapshot the grid shows no process.
  if (r < 1 || static_cast<std::size_t>(r) > FProcList.size()) return nullptr;
  return &FProcList[static_cast<std::size_t>(r - 1)];
}

void TQBVForm::SelectGridRow(int row) {
  if (row < 1 || row > ProcessModel->rowCount()) return;
  StringGridProcessList->setCurrentIndex(ProcessModel->index(row - 1, 0));
}

void TQBVForm::ClearGridSelection() {
  StringGridProcessList->selectionModel()->clear();
}

std::optional<TQBVForm::GridSelection> TQBVForm::SelectedIdentity() const {
  const vivuve::TProcInfo* selected = SelectedProcess();
  if (selected == nullptr) return std::nullopt;
  const auto index = static_cast<std::size_t>(selected - FProcList.data());
  return GridSelection{selected->ProcessID,
                       index < FProcStartTimes.size() ? FProcStartTimes[index] : 0};
}

std::uint64_t TQBVForm::SelectedStartTime() const {
  const auto identity = SelectedIdentity();
  return identity ? identity->startTime : 0;
}

void TQBVForm::ShowProcessList(const std::optional<GridSelection>& selected, bool firstFill) {
  // The rows are rewritten in place: a process that ended above the selected one moves
  // every later process up a row, and the selected row would name another process.
  ProcessModel->Update(FProcList);
  if (!selected) {
    if (firstFill) SelectGridRow(1);  // the grid starts with its first process selected
    return;
  }
  for (std::size_t i = 0; i < FProcList.size(); ++i) {
    if (FProcList[i].ProcessID == selected->processId &&
        (i < FProcStartTimes.size() ? FProcStartTimes[i] : 0) == selected->startTime) {
      SelectGridRow(static_cast<int>(i) + 1);
      return;
    }
  }
  // The selected process has ended (or its PID now names another): nothing is selected
  // until the user selects again.
  ClearGridSelection();
}
