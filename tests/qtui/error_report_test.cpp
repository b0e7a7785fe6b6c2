// The programs' one guard: an exception thrown by a slot, a timer or an
// event handler reaches the error report instead of ending the program, and
// the window goes on working; reportErrors() reports at a window's edge.
#include "qtui/error_report.hpp"

#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <stdexcept>
#include <vector>

using corax::qtui::GuardedApplication;

namespace {

// A model whose every action fails.
struct ThrowingModel {
    int calls = 0;
    void act()
    {
        // Counted before the throw, so calls shows how many times the action was reached.
        ++calls;
        throw std::runtime_error("cannot read the security settings file /x/Trakwell.ssf");
    }
};

std::vector<std::string>& reported()
{
    // A function-local static, so the report callback installed in main can reach it without a
    // capture.
    static std::vector<std::string> texts;
    return texts;
}

}  // namespace

class ErrorReportTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test, so each test sees only its own reports.
    void init() { reported().clear(); }

    void aThrowingSlotIsReportedAndTheButtonKeepsWorking()
    {
        ThrowingModel model;
        QPushButton button(QStringLiteral("Update"));
        button.show();
        QObject::connect(&button, &QPushButton::clicked, [&model] { model.act(); });
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(&button, Qt::Key_Space);
        // The Space press still reaches the slot after the first exception, which shows the window
        // went on working.
        QCOMPARE(model.calls, 2);
        QCOMPARE(reported().size(), std::size_t{2});
        // The report starts the message with a capital letter and ends it with a full stop.
        QCOMPARE(reported()[0], std::string("Cannot read the security settings file /x/Trakwell.ssf."));
        // The exception must not leave the button stuck down.
        QVERIFY(!button.isDown());
    }

    void aThrowingTimerIsReported()
    {
        ThrowingModel model;
        QTimer::singleShot(0, [&model] { model.act(); });
        // The timer fires only from the event loop, so the check retries until the report arrives.
        QTRY_COMPARE(reported().size(), std::size_t{1});
    }

    void anExceptionOfNoStandardTypeIsReportedToo()
    {
        QPushButton button;
        button.show();
        QObject::connect(&button, &QPushButton::clicked, [] { throw 42; });
        QTest::mouseClick(&button, Qt::LeftButton);
        // A thrown int has no message, so a generic text is reported.
        QCOMPARE(reported(), std::vector<std::string>{"An unexpected error occurred."});
    }

    void reportErrorsShowsTheReasonAsAnError()
    {
        corax::ui::ScriptedMessageBox box;
        ThrowingModel model;
        QVERIFY(!corax::qtui::reportErrors(box, "Logger Information", [&] { model.act(); }));
        QVERIFY(corax::qtui::reportErrors(box, "Logger Information", [] {}));
        // reportErrors returns false when the action throws and true when it does not; only the
        // failing call shows a box.
        QCOMPARE(box.shown().size(), std::size_t{1});
        QCOMPARE(box.shown()[0].caption, std::string("Logger Information"));
        QCOMPARE(box.shown()[0].icon, corax::ui::MessageIcon::Error);
        QCOMPARE(box.shown()[0].text, std::string("Cannot read the security settings file /x/Trakwell.ssf."));
    }
};

int main(int argc, char** argv)
{
    // Built instead of using QTEST_MAIN, so the guarded application exists before the tests run.
    // Each exception is turned into text through errorReport with an empty caption.
    GuardedApplication app(argc, argv);
    app.setReport([](std::exception_ptr error) { reported().push_back(corax::qtui::errorReport("", error).text); });
    ErrorReportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "error_report_test.moc"
