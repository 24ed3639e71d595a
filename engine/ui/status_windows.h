// The two status windows, modeless, several of each at once:
//
//   STATUSTNC   "TNCs Status": every radio port with the channel parameters
//               the self-adjustment chose and the traffic it measured; the
//               rows are made again every two minutes.
//   STATUSAX25  "AX25 Links": the links that existed when the window opened,
//               with their window, byte counts and retry-timer range.
//
// Both read the engine only through an EngineStatusSource snapshot, one per
// refresh of their cells (every second), so that a list of hundreds of
// rows costs one pass over the engine's tables and never a lock per cell.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "engine/ui/engine_status.h"

class QTreeWidget;
class QTimer;

namespace kvx::ui {

class STATUSTNC : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kRowsMs = 120000;  // the rows are made again
  static constexpr int kCellsMs = 1000;   // the cells are read again
  // source: outlives the window (not owned).
  explicit STATUSTNC(EngineStatusSource& source, QWidget* parent = nullptr);
  void fillRows();
  void refreshCells();
  QTreeWidget* list() const { return list_; }

 private:
  EngineStatusSource& source_;
  QTreeWidget* list_;
  QTimer *rows_, *cells_;
};

class STATUSAX25 : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kCellsMs = 1000;
  explicit STATUSAX25(EngineStatusSource& source, QWidget* parent = nullptr);
  void refreshCells();
  QTreeWidget* list() const { return list_; }

 private:
  EngineStatusSource& source_;
  QTreeWidget* list_;
  // Deviation: rows remember their link by its id rather than by its place
  // in the link table, which moves when an earlier link ends; a row never
  // shows another link's figures, and a closed link's row shows empty cells.
  std::vector<uint32_t> ids_;
  QTimer* cells_;
};

}  // namespace kvx::ui
