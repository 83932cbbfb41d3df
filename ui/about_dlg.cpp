/*
 * Fills the form with its pictures and texts, then takes the accessible names from what the labels
 * show, so the texts must be set first.
 */
#include "about_dlg.h"

#include <QLabel>
#include <QPixmap>

#include "accessible_name.h"
#include "text_ids.h"
#include "text_table.h"
#include "ui_about_dialog.h"

namespace pellor {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), Form(std::make_unique<Ui::AboutDialog>()) {
    Form->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    Form->IconPicture->setPixmap(QPixmap(QStringLiteral(":/pellor/pellor_icon.png")));
    Form->LogoPicture->setPixmap(QPixmap(QStringLiteral(":/pellor/pellor_logo.png")));
    Form->LogoPicture->setAccessibleName(QStringLiteral("Lindqvar"));
    // Only these two follow the language; loaded anew at every opening.
    Form->ProductVersionText->setText(QString::fromStdString(Text(TextProductVersion)));
    Form->MakerText->setText(QString::fromStdString(Text(TextMaker)));
    // A label without text, such as a picture, is passed over, so the logo keeps the name given
    // above.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) label->setAccessibleName(label->text());
    }
    Form->OkButton->setAccessibleName(AccessibleNameOf(Form->OkButton->text()));
    Form->OkButton->setFocus();
}

// Defined here because deleting the form needs its full type, which the header only declares.
CAboutDlg::~CAboutDlg() = default;

}  // namespace pellor
