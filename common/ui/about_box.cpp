/*
 * Builds a small dialog from an icon, a heading, the caller's text and an OK button, with a timer
 * that may close it. OK and the timer both go through close(), and closeEvent stops the timer
 * before the box is deleted.
 */
#include "common/ui/about_box.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "common/platform/version.h"

namespace kvx {

QString programVersion() {
  return QString::fromLatin1(kProgramVersion);
}

AboutBox::AboutBox(const QString& programName, const QString& version, const QString& text,
                   int closeAfterMs, QWidget* parent)
    : QDialog(parent) {
  setObjectName("ABOUT");
  // The box must therefore be created with new, and pointers to it go stale once it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("About %1").arg(programName));
  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  icon_ = new QLabel(this);
  icon_->setObjectName("icon");
  icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  icon_->setAlignment(Qt::AlignTop);
  head->addWidget(icon_);
  // This label is rich text, so name and version are escaped; a name with "<" would otherwise be
  // read as markup. The body below is set to plain text instead.
  auto* name = new QLabel(QStringLiteral("<b>%1</b><br>Version %2")
                              .arg(programName.toHtmlEscaped(), version.toHtmlEscaped()),
                          this);
  name->setObjectName("name");
  head->addWidget(name, 1);
  layout->addLayout(head);
  auto* body = new QLabel(text, this);
  body->setObjectName("id400");
  body->setTextFormat(Qt::PlainText);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(body);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::close);
  layout->addWidget(buttons);
  closeTimer_ = new QTimer(this);
  closeTimer_->setObjectName("closeTimer");
  closeTimer_->setSingleShot(true);
  connect(closeTimer_, &QTimer::timeout, this, &QDialog::close);
  // Zero or a negative value leaves the timer inactive.
  if (closeAfterMs > 0) closeTimer_->start(closeAfterMs);
}

void AboutBox::setIcon(const QIcon& icon) {
  // A null icon keeps the standard one.
  if (!icon.isNull()) icon_->setPixmap(icon.pixmap(32, 32));
}

void AboutBox::closeEvent(QCloseEvent* e) {
  // Closed by OK, by the timer or by the window: the timer ends first.
  closeTimer_->stop();
  QDialog::closeEvent(e);
}

}  // namespace kvx
