#include "user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "accessible_name.h"
#include "port_fault_text.h"

namespace pellor {

namespace {

// Screen readers and UI automation find a button by what it shows.
void NameButtons(QMessageBox& box) {
    for (QAbstractButton* button : box.buttons()) button->setAccessibleName(AccessibleNameOf(button->text()));
}

}  // namespace

void UserPrompts::ShowBox(QWidget* owner, const QString& text, const QString& caption, BoxKind kind,
                          const QString& detail) {
    QMessageBox box(kind == BoxKind::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption, text,
                    QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    // Escaped like the text: a device or program name is never markup. The
    // lines and the commands' indents are kept as written.
    if (!detail.isEmpty())
        box.setInformativeText(
            QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(detail.toHtmlEscaped()));
    // Modal to the window only, so a port error box raised meanwhile can
    // still be read and closed.
    box.setWindowModality(Qt::WindowModal);
    NameButtons(box);
    box.exec();
}

bool UserPrompts::AskToQuit(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    // A stray Enter or Escape keeps the download going.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::WindowModal);
    NameButtons(box);
    return box.exec() == QMessageBox::Yes;
}

void UserPrompts::ShowPortError(QWidget* owner, const QString& message, std::function<void()> dismissed) {
    // Owned by no window and modal to none: it takes clicks while the About
    // box, a message box or the file chooser holds the main window, so the
    // monitor thread that waits for it is never held up by them. It goes
    // with the window all the same.
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(ApplicationErrorCaption), message,
                                QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    NameButtons(*box);
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)] {
        if (dismissed) dismissed();
    });
    if (owner != nullptr) QObject::connect(owner, &QObject::destroyed, box, &QWidget::close);
    box->show();
}

std::optional<std::string> UserPrompts::ChooseFile(QWidget* owner, const QString& filter,
                                                   const QString& folder) {
    QFileDialog dialog(owner, QString(), folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Modal to the window only, so a port error box raised meanwhile can
    // still be read and closed.
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

}  // namespace pellor
