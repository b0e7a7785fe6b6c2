// The Qt message box offers exactly the buttons asked for, with the caption,
// text and icon given, and reports the button the person pressed.
#include "qtui/qt_message_box.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using corax::qtui::QtMessageBox;
using corax::ui::Message;
using corax::ui::MessageButton;
using corax::ui::MessageIcon;

class QtMessageBoxTest : public QObject {
    Q_OBJECT

private:
    // Presses `button` on the box once it is up; records what the box showed.
    void pressWhenShown(QMessageBox::StandardButton button)
    {
        // A zero-delay timer fires once box.show() has entered the dialog's own event loop, when
        // the box is the active modal widget.
        QTimer::singleShot(0, this, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            caption_ = box->windowTitle();
            text_ = box->text();
            icon_ = box->icon();
            buttons_ = box->standardButtons();
            // The default push button is mapped back to its standard button, or NoButton when none
            // is set.
            defaultButton_ = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            // NoButton is a request to press Escape instead of clicking a button.
            if (button == QMessageBox::NoButton) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                box->button(button)->click();
            }
        });
    }

    QString caption_;
    QString text_;
    QMessageBox::Icon icon_ = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons_;
    QMessageBox::StandardButton defaultButton_ = QMessageBox::NoButton;

private slots:
    void showsWhatWasAskedAndReturnsThePressedButton()
    {
        QtMessageBox box;
        pressWhenShown(QMessageBox::No);
        // No is both the button pressed and the default, so all six recorded values can be
        // compared with what was asked.
        const MessageButton pressed = box.show(Message{"Reprogramming", "Start now?", MessageIcon::Question,
                                                       MessageButton::Yes | MessageButton::No, MessageButton::No});
        QCOMPARE(pressed, MessageButton::No);
        QCOMPARE(caption_, QString("Reprogramming"));
        QCOMPARE(text_, QString("Start now?"));
        QCOMPARE(icon_, QMessageBox::Question);
        QCOMPARE(buttons_, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(defaultButton_, QMessageBox::No);
    }

    void escapeIsCancelWhenCancelIsOffered()
    {
        QtMessageBox box;
        pressWhenShown(QMessageBox::NoButton);
        // Escape gives Cancel even though Ok is the default.
        QCOMPARE(box.show(Message{"", "Stop?", MessageIcon::Warning, MessageButton::Ok | MessageButton::Cancel,
                                  MessageButton::Ok}),
                 MessageButton::Cancel);
    }
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot as a
// test.
QTEST_MAIN(QtMessageBoxTest)
#include "qt_message_box_test.moc"
