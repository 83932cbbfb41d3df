#include "user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "port_error.h"

namespace pellor {

void UserPrompts::ShowBox(QWidget* owner, const QString& text, const QString& caption, BoxKind kind) {
    QMessageBox box(kind == BoxKind::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption, text,
                    QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    // Modal to the window only, so a port error box raised meanwhile can
    // still be read and closed.
    box.setWindowModality(Qt::WindowModal);
    box.button(QMessageBox::Ok)->setAccessibleName(box.button(QMessageBox::Ok)->text());
    box.exec();
}

bool UserPrompts::AskToQuit(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    // A stray Enter or Escape keeps the download going.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::WindowModal);
    for (QAbstractButton* button : box.buttons()) button->setAccessibleName(button->text());
    return box.exec() == QMessageBox::Yes;
}

void UserPrompts::ShowPortError(QWidget* owner, const QString& message, std::function<void()> dismissed) {
    // Parented only so that it goes with the window; not modal, so the
    // window stays usable while the box waits for the technician.
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(ApplicationErrorCaption), message,
                                QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Ok)->setAccessibleName(box->button(QMessageBox::Ok)->text());
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)] {
        if (dismissed) dismissed();
    });
    box->show();
}

std::optional<std::string> UserPrompts::ChooseFile(QWidget* owner, const QString& filter) {
    const QString path = QFileDialog::getOpenFileName(owner, QString(), QString(), filter);
    if (path.isEmpty()) return std::nullopt;
    return QFile::encodeName(path).toStdString();
}

}  // namespace pellor
