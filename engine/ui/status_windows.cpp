/*
 * Fills the two status lists from snapshots of the engine. Column 0 names the row and carries a
 * hidden key; a refresh takes one snapshot, indexes it by port or link id, and rewrites the other
 * columns of the rows already there. The TNC window also rebuilds its rows on a slower timer,
 * while the link window keeps the rows it opened with. The cell texts come from plain functions
 * that need no widget.
 */
#include "engine/ui/status_windows.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <unordered_map>

#include "engine/ui/controls.h"

namespace kvx::ui {

namespace {

struct Column {
  const char* title;
  int width;
};

QTreeWidget* makeList(QWidget* parent, int id, std::initializer_list<Column> columns) {
  auto* list = named(new QTreeWidget(parent), id);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  QStringList titles;
  for (const Column& c : columns) titles << QString::fromLatin1(c.title);
  list->setHeaderLabels(titles);
  int i = 0, total = 0;
  for (const Column& c : columns) {
    list->header()->resizeSection(i++, c.width);
    total += c.width;
  }
  // The width leaves 24 pixels beyond the columns, up to a limit of 1300. The TNC columns add up
  // to 640, which gives 664, and the link columns to 600, which gives 624.
  list->setMinimumWidth(std::min(total + 24, 1300));
  list->setMinimumHeight(200);
  return list;
}

QPushButton* closeButton(QDialog* d, const char* section, QVBoxLayout* layout) {
  auto* box = new QDialogButtonBox(d);
  // The reject role makes a click emit rejected, which is tied to close below; closing is also
  // what deletes these windows.
  auto* close =
      named(box->addButton(lang(section, "OK", "Close"), QDialogButtonBox::RejectRole), 1);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::close);
  layout->addWidget(box);
  return close;
}

// Cell c goes to column c + 1, because column 0 holds the row's name. Columns beyond the given
// cells keep their old text, so callers must pass a full set to blank a row. Equal texts are
// skipped to avoid needless repainting each second.
void setCells(QTreeWidgetItem* item, const std::vector<std::string>& cells) {
  for (size_t c = 0; c < cells.size(); ++c) {
    QString t = fromAnsi(cells[c]);
    if (item->text(int(c) + 1) != t) item->setText(int(c) + 1, t);
  }
}

}  // namespace

// ---- the cells ----

std::string speedText(int onAir) {
  static constexpr const char* kSpeeds[] = {"1200Bauds", "2400Bauds", "4800Bauds", "9600Bauds",
                                            "19200Bauds"};
  // onAir indexes the table, so 1 gives "2400Bauds"; a number outside 0 to 4 gives "?" instead of
  // reading past its end.
  return (onAir >= 0 && onAir < 5) ? kSpeeds[onAir] : "?";
}

// The order must match the column titles in the STATUSTNC constructor: trafficClass appears under
// "Traffic Level" and trafficLevel under "Bytes/2Min".
std::vector<std::string> portCells(const PortStatus& p) {
  return {std::to_string(p.maxFrame),     speedText(p.onAir),
          std::to_string(p.persist),      std::to_string(p.slotTime),
          std::to_string(p.trafficClass), std::to_string(p.trafficLevel)};
}

std::string linkName(const LinkStatus& l) {
  return l.own + "<>" + l.remote;
}

// The order again follows the window's titles. The two retry times are divided as integers, so 35
// and 128 show as "3<>12" with the remainder dropped.
std::vector<std::string> linkCells(const LinkStatus& l) {
  return {std::to_string(l.maxFrame), std::to_string(l.sent) + " bytes",
          std::to_string(l.received) + " bytes",
          std::to_string(l.frackOne / 10) + "<>" + std::to_string(l.frackSeven / 10)};
}

// ---- "TNCs Status" ----

STATUSTNC::STATUSTNC(EngineStatusSource& source, QWidget* parent)
    : QDialog(parent), source_(source) {
  setObjectName("TNCSTATUS");
  // The window deletes itself when closed, so it has to be created with new, and a pointer kept by
  // the caller is dangling after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(lang("TNCSTATUS", "CAPTION", "TNCs Status"));
  auto* layout = new QVBoxLayout(this);
  list_ = makeList(this, 101,
                   {{"RadioPort", 100},
                    {"MaxFrame", 80},
                    {"Speed", 100},
                    {"Persist", 80},
                    {"Slottime", 80},
                    {"Traffic Level", 100},
                    {"Bytes/2Min", 100}});
  layout->addWidget(list_, 1);
  auto* frame = new QGroupBox(this);
  auto* fl = new QVBoxLayout(frame);
  auto* text = makeLabel(frame, 200,
                         lang("TNCSTATUS", "200",
                              "This List Can be left open all the time. The list contents are "
                              "updated every 2 minutes.This list has meaning only if the program "
                              "uses auto selfadjust parameters.You can always monitor the channel "
                              "trafic."));
  text->setWordWrap(true);
  fl->addWidget(text);
  layout->addWidget(frame);
  closeButton(this, "TNCSTATUS", layout);
  rows_ = new QTimer(this);
  rows_->setInterval(kRowsMs);
  connect(rows_, &QTimer::timeout, this, &STATUSTNC::fillRows);
  cells_ = new QTimer(this);
  cells_->setInterval(kCellsMs);
  connect(cells_, &QTimer::timeout, this, &STATUSTNC::refreshCells);
  // Filled once by hand, since the row timer first fires only after two minutes.
  fillRows();
  rows_->start();
  cells_->start();
}

void STATUSTNC::fillRows() {
  // Rebuilding is how a newly started port gets a row, so it can be missing for up to two minutes.
  // The operator's selection is lost with the old items.
  list_->clear();
  for (const PortStatus& p : source_.ports()) {
    auto* item = new QTreeWidgetItem({QString::number(p.port + 1)});
    // The row keeps the port number counted from zero, while its text counts from one. Sorting by
    // text puts "10" ahead of "2", so a row's position cannot stand for its port.
    item->setData(0, Qt::UserRole, p.port);
    list_->addTopLevelItem(item);
  }
  // By row text, as the operator knows this list: "1", "10", "2", ...
  list_->sortItems(0, Qt::AscendingOrder);
  refreshCells();
}

void STATUSTNC::refreshCells() {
  std::unordered_map<int, PortStatus> now;
  for (const PortStatus& p : source_.ports()) now[p.port] = p;
  for (int r = 0; r < list_->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = list_->topLevelItem(r);
    // Six empty strings blank all six columns; an empty vector would leave the last figures of a
    // stopped port standing.
    auto it = now.find(item->data(0, Qt::UserRole).toInt());
    // A port that no longer runs shows empty cells.
    setCells(item, it == now.end() ? std::vector<std::string>(6) : portCells(it->second));
  }
}

// ---- "AX25 Links" ----

STATUSAX25::STATUSAX25(EngineStatusSource& source, QWidget* parent)
    : QDialog(parent), source_(source) {
  setObjectName("AX25STATUS");
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(lang("AX25STATUS", "CAPTION", "AX25 Links"));
  auto* layout = new QVBoxLayout(this);
  list_ = makeList(this, 512,
                   {{"Connection", 200},
                    {"MaxFrame", 100},
                    {"Sent", 100},
                    {"Rcvd", 100},
                    {"Min<Frack>Max", 100}});
  layout->addWidget(list_, 1);
  closeButton(this, "AX25STATUS", layout);
  // The rows are the links of this moment; only their cells change.
  for (const LinkStatus& l : source_.links()) {
    auto* item = new QTreeWidgetItem({fromAnsi(linkName(l))});
    // The index is taken before the id is appended, so it is the place that id is about to get: 0
    // for the first link. Swapping the two lines would point each row at the wrong id.
    item->setData(0, Qt::UserRole, int(ids_.size()));
    ids_.push_back(l.id);
    list_->addTopLevelItem(item);
  }
  cells_ = new QTimer(this);
  cells_->setInterval(kCellsMs);
  connect(cells_, &QTimer::timeout, this, &STATUSAX25::refreshCells);
  refreshCells();
  cells_->start();
}

void STATUSAX25::refreshCells() {
  // Rows are never added later, so a window opened without links has nothing to look up and skips
  // the snapshot.
  if (ids_.empty()) return;
  std::unordered_map<uint32_t, LinkStatus> now;
  for (LinkStatus& l : source_.links()) now.emplace(l.id, std::move(l));
  for (int r = 0; r < list_->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = list_->topLevelItem(r);
    // The row's key leads to its link id, and the id to this moment's figures. An id that is gone
    // gets four empty cells, one for each column after the name.
    auto it = now.find(ids_[size_t(item->data(0, Qt::UserRole).toInt())]);
    setCells(item, it == now.end() ? std::vector<std::string>(4) : linkCells(it->second));
  }
}

}  // namespace kvx::ui
