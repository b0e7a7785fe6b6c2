// drvsetup's window offscreen: the dots, "Unsupported OS!", an install that
// runs in the background while the window stays usable, what the window says
// after it, and the pkexec installer against stand-in pkexec programs.
#include <signal.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "form_main.hpp"

using namespace corax::drvsetup;
namespace fs = std::filesystem;

namespace {

// Facts of a supported system with logind, so the uaccess form is chosen.
SystemFacts withLogind() { return {"NAME=Debian\n", true, true}; }
// Facts of a system without udev, which the window reports as unsupported.
SystemFacts withoutUdev() { return {"NAME=Debian\n", false, true}; }

// Holds the install until the test finishes it, as pkexec holds it while
// the password dialog is open.
class HeldInstaller final : public Installer {
public:
    // Only stores the callback and counts the call; nothing is answered until finish.
    void start(Done done) override
    {
        ++started;
        done_ = std::move(done);
    }
    // Drops the stored callback, so a later finish finds nothing to call.
    void cancel() override
    {
        ++cancelled;
        done_ = nullptr;
    }
    // Hands the result to the stored callback once and returns whether there was one, so a second
    // finish, or one after cancel, returns false.
    bool finish(const InstallResult& result)
    {
        // The callback is taken out before it runs, so one that starts a new install keeps its new
        // callback.
        auto done = std::exchange(done_, nullptr);
        if (done)
            done(result);
        return static_cast<bool>(done);
    }
    int started = 0;
    int cancelled = 0;

private:
    Done done_;
};

// An Installed result with the built-in ids; an optional warning goes into the message.
InstallResult installed(Access access, std::string warning = {})
{
    return {InstallStatus::Installed, std::move(warning), access, builtInIds()};
}

}  // namespace

// The tests share one scripted message box and one held installer, both reset by init before each
// test function.
class FormMainTest : public QObject {
    Q_OBJECT

    corax::ui::ScriptedMessageBox messages_;
    HeldInstaller installer_;

    // A window setup whose probe returns the given facts, with the fixed user name that the
    // plugdev advice is expected to quote.
    FormMain::Setup setup(SystemFacts facts)
    {
        FormMain::Setup s;
        s.probe = [facts] { return facts; };
        s.installer = &installer_;
        s.messages = &messages_;
        s.userName = "tech";
        return s;
    }

    static QLabel* progress(FormMain& form) { return form.findChild<QLabel*>("lblProgress"); }

    // Shown, three dots, and the install under way.
    static void startInstall(FormMain& form)
    {
        // Three ticks put the third dot on, which starts the install on a supported system.
        form.show();
        for (int i = 0; i < 3; ++i)
            form.timer1Timer();
    }

private slots:
    void init()
    {
        messages_.clear();
        // A new HeldInstaller clears both counts and any held callback.
        installer_ = HeldInstaller{};
    }

    void layout()
    {
        FormMain form(setup(withLogind()));
        QCOMPARE(form.size(), QSize(212, 100));
        // A normal frame: movable while pkexec asks, closable with its button.
        QVERIFY(!(form.windowFlags() & Qt::FramelessWindowHint));
        QCOMPARE(form.windowTitle(), QString("Corax Installer"));
        auto* label3 = form.findChild<QLabel*>("Label3");
        QVERIFY(label3 && label3->text() == "Corax Installer" && label3->font().bold());
        QVERIFY(progress(form)->font().bold());
        QCOMPARE(progress(form)->text(), QString("Checking the system"));
        QVERIFY(form.findChild<QWidget*>("PanelLocalDB"));
        // Some label must carry the company line, and none may mention Windows.
        bool company = false;
        for (auto* label : form.findChildren<QLabel*>()) {
            company = company || label->text() == "Ostrel Technology";
            QVERIFY2(!label->text().contains("Windows"), qPrintable(label->text()));
        }
        QVERIFY(company);
        auto* timer = form.findChild<QTimer*>("Timer1");
        QVERIFY(timer && timer->interval() == 500 && !timer->isActive());  // disabled until shown
    }

    // The install runs in the background: the window keeps its event loop,
    // stays shown and says it is installing until the answer comes.
    void installRunsWhileTheWindowStaysResponsive()
    {
        FormMain form(setup(withLogind()));
        QSignalSpy closed(&form, &FormMain::closed);
        form.show();
        // ready reports that the probe found a supported system.
        QVERIFY(form.ready());
        form.timer1Timer();
        QCOMPARE(progress(form)->text(), QString("Checking the system."));
        form.timer1Timer();
        QCOMPARE(installer_.started, 0);
        form.timer1Timer();  // the third dot installs
        QCOMPARE(installer_.started, 1);
        QVERIFY(form.installing());
        QCOMPARE(progress(form)->text(), QString("Installing the rule"));
        // The dot timer stops once the install starts.
        QVERIFY(!form.findChild<QTimer*>("Timer1")->isActive());

        bool eventLoopRan = false;
        // A zero-time single shot runs only when the event loop turns, so the check proves the
        // loop is not blocked during the install.
        QTimer::singleShot(0, &form, [&] { eventLoopRan = true; });
        QTRY_VERIFY(eventLoopRan);
        form.move(form.pos() + QPoint(40, 30));  // movable meanwhile
        QVERIFY(form.isVisible());
        QVERIFY(messages_.shown().empty());
        QCOMPARE(closed.count(), 0);

        // finish returns true here only because the form's callback is still held.
        QVERIFY(installer_.finish(installed(Access::Uaccess)));
        QVERIFY(form.installed());
        QCOMPARE(progress(form)->text(), QString("Installed"));
        QCOMPARE(messages_.shown().size(), size_t(1));
        QVERIFY(messages_.shown()[0].icon == corax::ui::MessageIcon::Information);
        // closed comes later from the event loop, not during finish, hence the waiting compare.
        QTRY_COMPARE(closed.count(), 1);
    }

    void timerDrivesTheDots()
    {
        FormMain form(setup(withLogind()));
        form.show();
        // With the real 500 ms timer the third tick comes after about 1.5 s; the 10 s timeout
        // leaves margin.
        QTRY_COMPARE_WITH_TIMEOUT(installer_.started, 1, 10000);
    }

    // What the window says after a successful install.
    void successSaysWhatToDoNow_data()
    {
        // The access is stored as int in the table and cast back in the test.
        QTest::addColumn<int>("access");
        QTest::addColumn<bool>("inPlugdev");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<QStringList>("doesNotSay");
        const QString plugIn = "plug it in again";
        QTest::newRow("seat") << int(Access::Uaccess) << false << QString()
                              << QStringList{"installed", plugIn, "logged in"} << QStringList{"plugdev", "Note"};
        QTest::newRow("plugdev, not a member")
            << int(Access::Plugdev) << false << QString()
            << QStringList{"installed", plugIn, "plugdev", "adduser tech plugdev", "log out and in again"}
            << QStringList{"member already"};
        QTest::newRow("plugdev, a member")
            << int(Access::Plugdev) << true << QString() << QStringList{plugIn, "plugdev", "member already"}
            << QStringList{"adduser"};
        // An installer warning is shown after "Note: " in the message.
        QTest::newRow("udev did not reload")
            << int(Access::Uaccess) << false << QString("udev did not apply it")
            << QStringList{"installed", "Note: udev did not apply it"} << QStringList{};
    }

    void successSaysWhatToDoNow()
    {
        QFETCH(int, access);
        QFETCH(bool, inPlugdev);
        QFETCH(QString, warning);
        QFETCH(QStringList, says);
        QFETCH(QStringList, doesNotSay);
        auto s = setup(withLogind());
        s.inPlugdev = inPlugdev;
        FormMain form(s);
        startInstall(form);
        // The test's message must be the only one shown.
        installer_.finish(installed(static_cast<Access>(access), warning.toStdString()));
        QCOMPARE(messages_.shown().size(), size_t(1));
        const QString text = QString::fromStdString(messages_.shown()[0].text);
        for (const auto& part : says)
            QVERIFY2(text.contains(part), qPrintable(text));
        for (const auto& part : doesNotSay)
            QVERIFY2(!text.contains(part), qPrintable(text));
    }

    void aFailedInstallIsReported()
    {
        FormMain form(setup(withLogind()));
        QSignalSpy closed(&form, &FormMain::closed);
        startInstall(form);
        // A refusal: the window says nothing was installed, shows an error naming the reason and
        // closes later.
        installer_.finish({InstallStatus::Refused, "/etc/udev/rules.d can be changed by others than root", {}, {}});
        QVERIFY(!form.installed());
        QCOMPARE(progress(form)->text(), QString("Nothing was installed"));
        QCOMPARE(messages_.shown().size(), size_t(1));
        const auto& shown = messages_.shown()[0];
        QVERIFY(shown.icon == corax::ui::MessageIcon::Error);
        QVERIFY2(shown.text.find("not installed") != std::string::npos &&
                     shown.text.find("rules.d") != std::string::npos,
                 shown.text.c_str());
        QTRY_COMPARE(closed.count(), 1);
    }

    // Closing while pkexec waits ends the window at once; a late answer is
    // not shown.
    void closingWhileInstallingCancels()
    {
        FormMain form(setup(withLogind()));
        QSignalSpy closed(&form, &FormMain::closed);
        startInstall(form);
        QVERIFY(form.installing());
        // close succeeds while installing, and closed is emitted at once rather than after the
        // answer.
        QVERIFY(form.close());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(installer_.cancelled, 1);
        // The form cancelled the installer, so the held callback is gone and finish returns false.
        QVERIFY(!installer_.finish(installed(Access::Uaccess)));
        QVERIFY(messages_.shown().empty());
        QVERIFY(!form.installed());
    }

    void unsupportedSystemCyclesTheDots()
    {
        // Unsupported: the error box is shown at show time, and the dots keep cycling without
        // installing.
        FormMain form(setup(withoutUdev()));
        form.show();
        QVERIFY(!form.ready());
        QCOMPARE(messages_.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(messages_.shown()[0].text), QString("Unsupported OS!"));
        QVERIFY(messages_.shown()[0].icon == corax::ui::MessageIcon::Error);
        // Dots wrap after three: tick 2 gives two dots, tick 3 gives none, and the second round
        // repeats this.
        for (int round = 0; round < 2; ++round) {
            form.timer1Timer();
            form.timer1Timer();
            QCOMPARE(progress(form)->text(), QString("Checking the system.."));
            form.timer1Timer();
            QCOMPARE(progress(form)->text(), QString("Checking the system"));
        }
        QCOMPARE(installer_.started, 0);
        QVERIFY(form.isVisible());
        QVERIFY(form.findChild<QTimer*>("Timer1")->isActive());
        // Escape hides the window even while the timer runs.
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(!form.isVisible());
    }

    // The real installer's process handling, with shell scripts in pkexec's
    // place: what each exit says, and that a waiting pkexec can be left.
    void pkexecOutcomes_data()
    {
        // The script becomes the body of a shell program put in pkexec's place.
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // The first argument must be the helper path given to PkexecInstaller, else the script
        // exits 9.
        QTest::newRow("installed, group form")
            << "[ \"$1\" = /helper ] || exit 9; echo 'installed access=plugdev ids=04b4:8613'; exit 0"
            << int(InstallStatus::Installed) << "";
        QTest::newRow("installed, with a warning")
            << "echo 'installed access=uaccess ids=04b4:8613'; echo 'udev did not apply it' >&2"
            << int(InstallStatus::Installed) << "udev did not apply it";
        // An exit 0 without the installed line counts as a failure.
        QTest::newRow("exit 0 without saying what") << "exit 0" << int(InstallStatus::Failed) << "did not say";
        // As the table expects: 126 is a dismissed dialog, 127 is not authorised with its error
        // text appended, 2 from the helper is a refusal, 3 is a failure with its error text, and
        // death by a signal is reported as stopped unexpectedly.
        QTest::newRow("dialog dismissed") << "exit 126" << int(InstallStatus::Failed) << "cancelled";
        QTest::newRow("not authorised") << "echo 'Not authorized' >&2; exit 127" << int(InstallStatus::Failed)
                                        << "not authorised: Not authorized";
        QTest::newRow("helper refused") << "echo '/etc/udev is a symbolic link' >&2; exit 2"
                                        << int(InstallStatus::Refused) << "symbolic link";
        QTest::newRow("helper failed") << "echo 'cannot write' >&2; exit 3" << int(InstallStatus::Failed)
                                       << "cannot write";
        QTest::newRow("killed") << "kill -9 $$" << int(InstallStatus::Failed) << "stopped unexpectedly";
    }

    void pkexecOutcomes()
    {
        QFETCH(QString, script);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString pkexec = dir.filePath("pkexec");
        // The shebang line makes the file a shell script, and owner_all sets its mode to 0700 so
        // it can be run.
        std::ofstream(pkexec.toStdString()) << "#!/bin/sh\n" << script.toStdString() << "\n";
        fs::permissions(pkexec.toStdString(), fs::perms::owner_all);
        PkexecInstaller installer(pkexec, "/helper");
        std::optional<InstallResult> result;
        installer.start([&](const InstallResult& r) { result = r; });
        // The answer arrives from the event loop, so the test waits up to 10 s for it.
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
        QCOMPARE(int(result->status), status);
        QVERIFY2(QString::fromStdString(result->message).contains(says), result->message.c_str());
        // The access is taken from the access word of the installed line.
        if (result->status == InstallStatus::Installed)
            QCOMPARE(result->access, script.contains("plugdev") ? Access::Plugdev : Access::Uaccess);
    }

    void pkexecMissingOrLeft()
    {
        std::optional<InstallResult> result;
        PkexecInstaller missing("/nonexistent/pkexec", "/helper");
        missing.start([&](const InstallResult& r) { result = r; });
        // Even a missing program is answered from the event loop, never inside start.
        QVERIFY(!result);  // answered later, from the event loop
        QTRY_VERIFY(result.has_value());
        QVERIFY(result->message.find("not installed") != std::string::npos);

        // A pkexec still waiting for its password is ended when the window goes.
        QTemporaryDir dir;
        const QString pkexec = dir.filePath("pkexec");
        const QString started = dir.filePath("started");
        // The script writes its own pid, then exec turns the same process into sleep, so the pid
        // names the waiting process.
        std::ofstream(pkexec.toStdString()) << "#!/bin/sh\necho $$ > " << started.toStdString() << "\nexec sleep 600\n";
        fs::permissions(pkexec.toStdString(), fs::perms::owner_all);
        result.reset();
        PkexecInstaller waiting(pkexec, "/helper");
        waiting.start([&](const InstallResult& r) { result = r; });
        // Waits until the pid file has content, so the process is known to be running before
        // cancel.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(started).size() > 0, 10000);
        QFile pidFile(started);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t pid = pidFile.readAll().trimmed().toInt();
        waiting.cancel();
        // kill with signal 0 sends nothing and fails once the pid no longer names a process.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);
        // A cancelled install never calls back.
        QVERIFY(!result);
    }
};

// QTEST_MAIN supplies main, creating the application object that widgets need.
QTEST_MAIN(FormMainTest)
#include "form_main_test.moc"
