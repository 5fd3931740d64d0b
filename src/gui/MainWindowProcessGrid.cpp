// The process grid: its view's key handling and repainting of the rows in view, and the
// selected row the main window's handlers act on.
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
  const QModelIndex current = StringGridProcessList->currentIndex();
  return current.isValid() ? current.row() + 1 : 0;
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
