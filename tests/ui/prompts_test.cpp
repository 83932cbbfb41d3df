// The real prompts the window shows, offscreen, not a test's stand-in: the
// message boxes, the port's "Application Error" box beside the dialogs that
// hold the window, the question before quitting, and Qt's own texts under
// Chinese. Buttons are clicked through the window system, where a click on a
// window that a modal dialog blocks is dropped, as a person's would be.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTranslator>

#include "accessible_name.h"
#include "qt_translations.h"
#include "text_ids.h"
#include "text_table.h"
#include "window_test_support.h"

using namespace pellor;
using namespace pellor::test;

namespace {

// Text that rich text or mnemonics would change.
const QString Awkward = QStringLiteral("Port <b>COM3</b> & COM4 && <i>more</i>");

QMessageBox* PortErrorBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == QStringLiteral("Application Error")) return box;
    }
    return nullptr;
}

void ClickThroughWindowSystem(QWidget* button) {
    QWidget* top = button->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, button->mapTo(top, button->rect().center()));
}

// Runs look on the next modal dialog once it is up, from inside its own
// loop; then closes it unless look already did.
void WithNextModal(std::function<void(QWidget*)> look) {
    QTimer::singleShot(0, [look = std::move(look)] {
        QDeadlineTimer deadline(WaitMs);
        QWidget* modal = nullptr;
        while (!(modal = QApplication::activeModalWidget()) && !deadline.hasExpired()) QTest::qWait(10);
        if (!modal || !QTest::qWaitForWindowExposed(modal)) return;
        QPointer<QWidget> alive(modal);
        look(modal);
        if (alive && alive->isVisible()) alive->close();
    });
}

// Raises a port error box, clicks its OK as a person would, and says
// whether that closed it and told the port.
bool PortErrorBoxTakesAClick(CPellorDlg& window) {
    bool dismissed = false;
    window.ShowPortError("WARNING:  ReadFile() Failed", [&dismissed] { dismissed = true; });
    QMessageBox* box = PortErrorBox();
    if (!box || !QTest::qWaitForWindowExposed(box)) return false;
    ClickThroughWindowSystem(box->button(QMessageBox::Ok));
    QTest::qWait(50);
    const bool closed = PortErrorBox() == nullptr;
    if (!closed) box->close();  // so the next case starts clean
    return dismissed && closed;
}

}  // namespace

class PromptsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { SetLanguageInForce(Language::English); }

    void MessageBoxesShowTheirKindAndPlainText_data() {
        QTest::addColumn<BoxKind>("kind");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::newRow("error") << BoxKind::Error << QMessageBox::Critical;
        QTest::newRow("warning") << BoxKind::Warning << QMessageBox::Warning;
    }
    void MessageBoxesShowTheirKindAndPlainText() {
        QFETCH(BoxKind, kind);
        QFETCH(QMessageBox::Icon, icon);
        CPellorDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMessageBox::Icon shownIcon{};
        QString caption, label;
        Qt::TextFormat format{};
        Qt::WindowModality modality{};
        QWidget* parent = nullptr;
        QStringList buttons;
        WithNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return;
            shownIcon = box->icon();
            caption = box->windowTitle();
            auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            label = text->text();
            format = text->textFormat();
            modality = box->windowModality();
            parent = box->parentWidget();
            for (QAbstractButton* button : box->buttons()) buttons << button->text();
            ClickThroughWindowSystem(box->button(QMessageBox::Ok));
        });
        window.ShowBox(Awkward.toStdString(), "Error", kind);
        QCOMPARE(shownIcon, icon);
        QCOMPARE(caption, QStringLiteral("Error"));
        QCOMPARE(label, Awkward);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(buttons, QStringList{"OK"});
        QCOMPARE(modality, Qt::WindowModal);  // owned by the window
        QCOMPARE(parent, &window);
    }

    // The port's box is owned by no window and blocks none: the window takes
    // a click while it is up, and the box takes one while a dialog holds
    // the window.
    void PortErrorBoxIsOwnedByNoWindowAndBlocksNone() {
        CPellorDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool dismissed = false;
        window.ShowPortError(Awkward.toStdString(), [&dismissed] { dismissed = true; });
        QMessageBox* box = PortErrorBox();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->text(), Awkward);
        QCOMPARE(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->textFormat(), Qt::PlainText);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->parentWidget(), nullptr);
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QVERIFY(!box->isModal());
        QVERIFY(!dismissed);

        // The window answers: About opens, and the box is still clickable.
        bool clickedInside = false;
        WithNextModal([&](QWidget* modal) {
            clickedInside = modal->metaObject()->className() == QByteArray("pellor::CAboutDlg");
            ClickThroughWindowSystem(box->button(QMessageBox::Ok));
            QTest::qWait(50);
        });
        ClickThroughWindowSystem(window.Control(ControlId::About));
        QVERIFY(clickedInside);
        QVERIFY(dismissed);
        QVERIFY(!PortErrorBox());
    }

    void PortErrorBoxTakesClicksWhileADialogHoldsTheWindow_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("About box") << "about";
        QTest::newRow("power warning") << "warning";
        QTest::newRow("file chooser") << "chooser";
    }
    void PortErrorBoxTakesClicksWhileADialogHoldsTheWindow() {
        QFETCH(QString, dialog);
        CPellorDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool taken = false;
        WithNextModal([&](QWidget*) { taken = PortErrorBoxTakesAClick(window); });
        if (dialog == "about") {
            window.OnAbout();
        } else if (dialog == "warning") {
            window.ShowBox(Text(TextKeepPower), Text(TextWarning), BoxKind::Warning);
        } else {
            UserPrompts prompts;
            QVERIFY(!prompts.ChooseFile(
                &window, QStringLiteral(" firmware files(*.bin) (K15hostfrimwareV*.bin)"), QString()));
        }
        QVERIFY(taken);
    }

    void BoxClosesWithTheWindow() {
        bool dismissed = false;
        {
            CPellorDlg window;
            window.show();
            window.ShowPortError("WARNING:  WriteFile() Failed", [&dismissed] { dismissed = true; });
            QVERIFY(PortErrorBox());
        }
        QVERIFY(dismissed);
        QVERIFY(!PortErrorBox());
    }

    // Enter and Escape answer No; only Yes quits.
    void QuitQuestionDefaultsToNo_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("quits");
        QTest::newRow("Enter") << "enter" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("Yes clicked") << "yes" << true;
    }
    void QuitQuestionDefaultsToNo() {
        QFETCH(QString, answer);
        QFETCH(bool, quits);
        CPellorDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMessageBox::Icon icon{};
        WithNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return;
            icon = box->icon();
            if (answer == "yes")
                ClickThroughWindowSystem(box->button(QMessageBox::Yes));
            else
                QTest::keyClick(box, answer == "enter" ? Qt::Key_Return : Qt::Key_Escape);
        });
        UserPrompts prompts;
        QCOMPARE(prompts.AskToQuit(&window, QString::fromStdString(Text(TextQuitMidUpdate)),
                                   QString::fromStdString(Text(TextWarning))),
                 quits);
        QCOMPARE(icon, QMessageBox::Warning);
    }

    // Screen readers announce a button by what it shows, without the
    // mnemonic marker: "Yes", never "&Yes". Under Chinese, "是(&Y)" shows
    // as 是(Y).
    void QuestionButtonsAreNamedWithoutMnemonics() {
        QCOMPARE(AccessibleNameOf(QStringLiteral("&Yes")), QStringLiteral("Yes"));
        QCOMPARE(AccessibleNameOf(QStringLiteral("是(&Y)")), QStringLiteral("是(Y)"));
        QCOMPARE(AccessibleNameOf(Awkward), QStringLiteral("Port <b>COM3</b>  COM4 & <i>more</i>"));
        QCOMPARE(AccessibleNameOf(QStringLiteral("trailing&")), QStringLiteral("trailing"));

        CPellorDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList shown, announced;
        WithNextModal([&](QWidget* modal) {
            for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
                shown << button->text();
                announced << QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
            }
        });
        UserPrompts().AskToQuit(&window, QString::fromStdString(Text(TextQuitMidUpdate)),
                                QString::fromStdString(Text(TextWarning)));
        shown.sort();
        announced.sort();
        QCOMPARE(shown, (QStringList{"&No", "&Yes"}));
        QCOMPARE(announced, (QStringList{"No", "Yes"}));
    }

    // Under Chinese, Qt's own texts are Chinese too. Last: it leaves Qt's
    // translation installed for the rest of the program.
    void QtTextsFollowChinese() {
        QCOMPARE(InstallQtTranslations(Language::English), nullptr);
        QMessageBox english(QMessageBox::Critical, "c", "t", QMessageBox::Ok);
        QCOMPARE(english.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));

        SetLanguageInForce(Language::Chinese);
        QTranslator* translator = InstallQtTranslations(Language::Chinese);
        QVERIFY2(translator, "qt6-translations-l10n is missing");
        QMessageBox box(QMessageBox::Critical, "c", "t",
                        QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));

        // The chooser as the window opens it.
        CPellorDlg window;
        window.show();
        QStringList labels, buttons;
        QString title;
        WithNextModal([&](QWidget* modal) {
            title = modal->windowTitle();
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
                labels << modal->findChild<QLabel*>(name)->text();
            for (QAbstractButton* button : modal->findChild<QDialogButtonBox*>()->buttons())
                buttons << button->text();
        });
        UserPrompts().ChooseFile(&window, QStringLiteral(" firmware files(*.bin) (K15hostfrimwareV*.bin)"),
                                 QString());
        QCOMPARE(title, QStringLiteral("打开"));
        QCOMPARE(labels, (QStringList{"查找范围：", "文件名称(&N)：", "文件类型："}));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"取消", "打开(&O)"}));
    }
};

QTEST_MAIN(PromptsTest)
#include "prompts_test.moc"
