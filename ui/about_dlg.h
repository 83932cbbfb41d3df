// The About box: the product and its version, the maker's name and logo,
// a copyright line and the maker's addresses. Opened by the About button and
// by the About entry of the main window's context menu.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class AboutDialog;
}

namespace pellor {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

private:
    std::unique_ptr<Ui::AboutDialog> Form;
};

}  // namespace pellor
