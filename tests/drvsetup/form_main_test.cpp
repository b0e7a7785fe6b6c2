// drvsetup's window offscreen: the dots, "Unsupported OS!", an install into
// a temporary root through the helper's own function, and a failed copy.
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "form_main.hpp"

using namespace corax::drvsetup;
namespace fs = std::filesystem;

namespace {

SystemFacts withLogind() { return {"NAME=Debian\n", true, true}; }
SystemFacts withoutUdev() { return {"NAME=Debian\n", false, true}; }

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

class FormMainTest : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    corax::ui::ScriptedMessageBox messages_;
    std::vector<std::string> installedTexts_;

    FormMain::Setup setup(SystemFacts facts)
    {
        FormMain::Setup s;
        s.probe = [facts] { return facts; };
        s.ids = {{0x04B4, 0x8613}, {0x04B4, 0x1004}};
        const fs::path root = root_.path().toStdString();
        s.install = [this, root](const std::string& text) {
            installedTexts_.push_back(text);
            return installRule(root, kRulesPath, text, [](const std::vector<std::string>&) { return 0; });
        };
        s.messages = &messages_;
        s.closeDelayMs = 50;
        return s;
    }

    static QLabel* progress(FormMain& form) { return form.findChild<QLabel*>("lblProgress"); }

private slots:
    void init()
    {
        messages_.clear();
        installedTexts_.clear();
    }

    void layout()
    {
        FormMain form(setup(withLogind()));
        QCOMPARE(form.size(), QSize(212, 100));
        QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(form.windowTitle(), QString("Corax Installer"));
        auto* label3 = form.findChild<QLabel*>("Label3");
        QVERIFY(label3 && label3->text() == "Corax Installer" && label3->font().bold());
        QVERIFY(progress(form)->font().bold());
        QCOMPARE(progress(form)->text(), QString("Detecting Windows Version"));
        QVERIFY(form.findChild<QWidget*>("PanelLocalDB"));
        bool company = false;
        for (auto* label : form.findChildren<QLabel*>())
            company = company || label->text() == "Ostrel Technology";
        QVERIFY(company);
        auto* timer = form.findChild<QTimer*>("Timer1");
        QVERIFY(timer && timer->interval() == 500 && !timer->isActive());  // disabled until shown
    }

    void dotsThenInstallIntoTheRootThenClose()
    {
        FormMain form(setup(withLogind()));
        QSignalSpy closed(&form, &FormMain::closed);
        form.show();
        QVERIFY(form.ready());
        QVERIFY(form.findChild<QTimer*>("Timer1")->isActive());
        form.timer1Timer();
        QCOMPARE(progress(form)->text(), QString("Detecting Windows Version."));
        form.timer1Timer();
        QCOMPARE(progress(form)->text(), QString("Detecting Windows Version.."));
        QVERIFY(installedTexts_.empty());
        form.timer1Timer();  // the third dot installs
        QCOMPARE(installedTexts_.size(), size_t(1));
        QVERIFY(form.installed());
        QVERIFY(!form.findChild<QTimer*>("Timer1")->isActive());
        QVERIFY(!form.isVisible());
        QVERIFY(messages_.shown().empty());
        const fs::path rules = fs::path(root_.path().toStdString()) / "etc/udev/rules.d/70-corax-logger.rules";
        QCOMPARE(readFile(rules), ruleText({{0x04B4, 0x8613}, {0x04B4, 0x1004}}, Access::Uaccess));
        QTRY_COMPARE(closed.count(), 1);
    }

    void timerDrivesTheDots()
    {
        FormMain form(setup(withLogind()));
        QSignalSpy closed(&form, &FormMain::closed);
        form.show();
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
        QCOMPARE(installedTexts_.size(), size_t(1));
    }

    void unsupportedSystemCyclesTheDots()
    {
        FormMain form(setup(withoutUdev()));
        form.show();
        QVERIFY(!form.ready());
        QCOMPARE(messages_.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(messages_.shown()[0].text), QString("Unsupported OS!"));
        QVERIFY(messages_.shown()[0].icon == corax::ui::MessageIcon::Error);
        for (int round = 0; round < 2; ++round) {
            form.timer1Timer();
            form.timer1Timer();
            QCOMPARE(progress(form)->text(), QString("Detecting Windows Version.."));
            form.timer1Timer();
            QCOMPARE(progress(form)->text(), QString("Detecting Windows Version"));
        }
        QVERIFY(installedTexts_.empty());
        QVERIFY(form.isVisible());
        QVERIFY(form.findChild<QTimer*>("Timer1")->isActive());
        QTest::keyClick(&form, Qt::Key_Escape);  // no close button: Escape ends it
        QVERIFY(!form.isVisible());
    }

    void plugdevWithoutLogind()
    {
        FormMain form(setup({"", true, false}));
        form.show();
        for (int i = 0; i < 3; ++i)
            form.timer1Timer();
        QCOMPARE(installedTexts_.size(), size_t(1));
        QVERIFY(installedTexts_[0].find("GROUP=\"plugdev\", MODE=\"0660\"") != std::string::npos);
    }

    void aFailedCopyIsReported()
    {
        // The rules folder's place is taken by a file: the copy must fail.
        const fs::path root = root_.path().toStdString();
        fs::remove_all(root / "etc");
        fs::create_directories(root / "etc/udev");
        std::ofstream(root / "etc/udev/rules.d") << "x";
        FormMain form(setup(withLogind()));
        QSignalSpy closed(&form, &FormMain::closed);
        form.show();
        for (int i = 0; i < 3; ++i)
            form.timer1Timer();
        QVERIFY(!form.installed());
        QCOMPARE(progress(form)->text(), QString("Nothing was installed"));
        QCOMPARE(messages_.shown().size(), size_t(1));
        const auto& shown = messages_.shown()[0];
        QVERIFY(shown.icon == corax::ui::MessageIcon::Error);
        QVERIFY2(shown.text.find("not installed") != std::string::npos &&
                     shown.text.find("rules.d") != std::string::npos,
                 shown.text.c_str());
        QTRY_COMPARE(closed.count(), 1);
        fs::remove(root / "etc/udev/rules.d");
    }
};

QTEST_MAIN(FormMainTest)
#include "form_main_test.moc"
