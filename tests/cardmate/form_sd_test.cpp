// The main window: its caption, controls and captions, the drive timer, the
// card read on first show against a card image, the card buttons following
// the read, and the logger buttons waiting for their actions.
#include <QGroupBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "drives/image_provider.hpp"
#include "fat32/fat_image.hpp"
#include "ui/form_sd.hpp"
#include "ui/format_window.hpp"

using namespace corax::cardmate;

namespace {

struct Recorder final : LoggerActions {
    QStringList calls;
    void reflash() override { calls << "reflash"; }
    void setTime() override { calls << "setTime"; }
    void settings() override { calls << "settings"; }
    void formatLogger() override { calls << "formatLogger"; }
};

}  // namespace

class FormSdTest : public QObject {
    Q_OBJECT

private slots:
    void controlsCarryTheirNamesAndCaptions()
    {
        corax::testing::FatImage image;
        ImageDriveProvider drives(image.path());
        corax::ui::ScriptedMessageBox messages;
        TFormSD::Options options;
        options.messages = &messages;
        TFormSD window(drives, std::move(options));
        QCOMPARE(window.windowTitle(), QStringLiteral("Vantor Remote 1.3"));
        const std::pair<const char*, const char*> buttons[] = {
            {"AdvToolBarButton1", "Refresh"},        {"btnUpload", "Set Configuration To SD"},
            {"btnFormat", "Format SD Card"},         {"AdvToolBarButton2", "Reflash Corax"},
            {"AdvToolBarButton3", "Set Corax Time"}, {"AdvToolBarButton4", "Settings"},
            {"btnFormatLogger", "Format Logger SD"},
        };
        for (const auto& [name, caption] : buttons) {
            auto* button = window.findChild<QToolButton*>(name);
            QVERIFY2(button != nullptr, name);
            QCOMPARE(button->text(), QString::fromLatin1(caption));
        }
        QCOMPARE(window.findChild<QToolButton*>("btnUpload")->toolTip(),
                 QStringLiteral("Copy the selected structure to the SD Card"));
        QCOMPARE(window.findChild<QToolButton*>("btnFormat")->toolTip(), QStringLiteral("Format the selected SD Card"));
        QStringList panels;
        for (auto* box : window.findChildren<QGroupBox*>())
            panels << box->title();
        QVERIFY(panels.contains("SD Card Drives") && panels.contains("Configuration Structures"));
        auto* timer = window.findChild<QTimer*>("TimerDriveCombo");
        QVERIFY(timer != nullptr);
        QCOMPARE(timer->interval(), 3000);
        QVERIFY(!timer->isActive());  // created stopped
        QVERIFY(!window.findChild<QToolButton*>("btnUpload")->isEnabled());
    }

    void firstShowOpensTheDeviceAndReadsTheFirstCard()
    {
        corax::testing::FatImage image;
        image.label("FLEET");
        image.mkdir("/TRUCK");
        image.mkdir("/VAN");
        ImageDriveProvider drives(image.path());
        corax::ui::ScriptedMessageBox messages;
        int opened = 0;
        TFormSD::Options options;
        options.messages = &messages;
        options.firstShow = [&] { ++opened; };
        TFormSD window(drives, std::move(options));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.hide();
        window.show();
        QCOMPARE(opened, 1);

        auto* tree = window.findChild<QTreeWidget*>("SDTree");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QVERIFY(tree->topLevelItem(0)->text(0).startsWith("FLEET ("));
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
        auto* list = window.findChild<QTreeWidget*>("TreeList1");
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("TRUCK"));
        QVERIFY(list->isColumnHidden(1));
        QCOMPARE(list->topLevelItem(0)->data(0, Qt::UserRole).toInt(), kStructureImage);
        QVERIFY(window.findChild<QToolButton*>("btnUpload")->isEnabled());
        QVERIFY(window.findChild<QToolButton*>("btnFormat")->isEnabled());
        QVERIFY(window.findChild<QTimer*>("TimerDriveCombo")->isActive());
        QVERIFY(messages.shown().empty());
    }

    void loggerButtonsWaitForTheirActions()
    {
        corax::testing::FatImage image;
        ImageDriveProvider drives(image.path());
        corax::ui::ScriptedMessageBox messages;
        TFormSD::Options options;
        options.messages = &messages;
        TFormSD window(drives, std::move(options));
        const char* names[] = {"AdvToolBarButton2", "AdvToolBarButton3", "AdvToolBarButton4", "btnFormatLogger"};
        for (const char* name : names)
            QVERIFY(!window.findChild<QToolButton*>(name)->isEnabled());
        auto actions = std::make_unique<Recorder>();
        auto* recorder = actions.get();
        window.setLoggerActions(std::move(actions));
        for (const char* name : names) {
            auto* button = window.findChild<QToolButton*>(name);
            QVERIFY(button->isEnabled());
            button->click();
        }
        QCOMPARE(recorder->calls, (QStringList{"reflash", "setTime", "settings", "formatLogger"}));
    }

    void formatWindowTakesOnlyFatLabels()
    {
        QVERIFY(isValidVolumeLabel("CORAX 2"));
        QVERIFY(isValidVolumeLabel(""));
        QVERIFY(!isValidVolumeLabel("TWELVE CHARS"));
        QVERIFY(!isValidVolumeLabel("A/B"));
        QVERIFY(!isValidVolumeLabel("lower"));
        QVERIFY(!isValidVolumeLabel(" LEAD"));
    }
};

QTEST_MAIN(FormSdTest)
#include "form_sd_test.moc"
