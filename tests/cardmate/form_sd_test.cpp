// The main window: its caption, controls and captions, the drive timer, the
// card read on first show against a card image, the card buttons following
// the read, and the logger buttons waiting for their actions.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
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

// Tests the card window against a card image and hand-made drive providers: a `Window` builds the
// form over an `ImageDriveProvider` and a scripted message box that records each box instead of
// showing it. `Recorder` logs which logger action each button reached. Each slot builds its own
// window, shows it or sends it events, then reads the state back through the object names of the
// child widgets. Tests that deal with boxes check `messages.shown()`, so a stray box fails them.
struct Recorder final : LoggerActions {
    QStringList calls;
    void reflash() override { calls << "reflash"; }
    void setTime() override { calls << "setTime"; }
    void settings() override { calls << "settings"; }
    void formatLogger() override { calls << "formatLogger"; }
};

// The main window over a card image, its questions answered by a script.
struct Window {
    // `drives` is built from the image path before the body runs, and `messages` already exists
    // when its address goes into the options. `form` is declared last, so it is destroyed first,
    // before the provider and message box it points at.
    explicit Window(const corax::testing::FatImage& image, std::function<void()> firstShow = {}) : drives(image.path())
    {
        TFormSD::Options options;
        options.messages = &messages;
        options.firstShow = std::move(firstShow);
        form = std::make_unique<TFormSD>(drives, std::move(options));
    }

    ImageDriveProvider drives;
    corax::ui::ScriptedMessageBox messages;
    std::unique_ptr<TFormSD> form;
};

}  // namespace

class FormSdTest : public QObject {
    Q_OBJECT

private slots:
    void controlsCarryTheirNamesAndCaptions()
    {
        corax::testing::FatImage image;
        Window w(image);
        auto& window = *w.form;
        QCOMPARE(window.windowTitle(), QStringLiteral("Vantor Remote 1.3"));
        // Seven buttons with their object names and captions. The loops below find each button by
        // name, so a renamed widget fails with its name as the message.
        const std::pair<const char*, const char*> buttons[] = {
            {"AdvToolBarButton1", "Refresh"},        {"btnUpload", "Set Configuration To SD"},
            {"btnFormat", "Format SD Card"},         {"AdvToolBarButton2", "Reflash Corax"},
            {"AdvToolBarButton3", "Set Corax Time"}, {"AdvToolBarButton4", "Settings"},
            {"btnFormatLogger", "Format Logger SD"},
        };
        for (const auto& [name, caption] : buttons) {
            auto* button = window.findChild<QToolButton*>(name);
            QVERIFY2(button != nullptr, name);
            // Captions are compared with the `&` removed, since the `&` only marks the mnemonic
            // letter.
            QCOMPARE(button->text().remove(QLatin1Char('&')), QString::fromLatin1(caption));
            QVERIFY2(button->text().contains(QLatin1Char('&')), name);  // a mnemonic
            QVERIFY2(!button->icon().isNull(), name);
            QVERIFY2(!button->toolTip().isEmpty(), name);
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        }
        // Each mnemonic letter once.
        QSet<QChar> letters;
        for (const auto& [name, caption] : buttons) {
            const QString text = window.findChild<QToolButton*>(name)->text();
            // The mnemonic is the character after the `&`, lowercased. In "Format &SD Card" it
            // would be `s`.
            letters.insert(text.at(text.indexOf(QLatin1Char('&')) + 1).toLower());
        }
        // Seven buttons give seven distinct letters only if no two buttons share a mnemonic. A
        // duplicate shrinks the set to six.
        QCOMPARE(letters.size(), 7);
        QVERIFY(window.findChild<QLabel*>("lblActiveLegend")->text().contains("Corax.cfg"));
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
        // The drive timer must not run before the first read. The first-show test shows it running
        // after that read.
        QVERIFY(!timer->isActive());  // created stopped
        // Before any card has been read there is nothing to upload to.
        QVERIFY(!window.findChild<QToolButton*>("btnUpload")->isEnabled());
    }

    void firstShowOpensTheDeviceAndReadsTheFirstCard()
    {
        corax::testing::FatImage image;
        image.label("FLEET");
        image.mkdir("/TRUCK");
        image.mkdir("/VAN");
        int opened = 0;
        // The first-show hook only counts its calls, so the test can see how often the device is
        // opened.
        Window w(image, [&] { ++opened; });
        auto& window = *w.form;
        auto& messages = w.messages;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Hiding and showing again must not call the hook a second time. `opened` stays at 1.
        window.hide();
        window.show();
        QCOMPARE(opened, 1);

        auto* tree = window.findChild<QTreeWidget*>("SDTree");
        QCOMPARE(tree->topLevelItemCount(), 1);
        // The drive's size shows, and its text is not cut.
        QCOMPARE(tree->topLevelItem(0)->text(0),
                 QStringLiteral("FLEET (%1) 41 MB").arg(QString::fromStdString(image.path().string())));
        // The column must be wider than the rendered item text, so the size at the end of the
        // label is not elided.
        QVERIFY(tree->columnWidth(0) > tree->fontMetrics().horizontalAdvance(tree->topLevelItem(0)->text(0)));
        QVERIFY(!window.findChild<QLabel*>("lblNoDrives")->isVisible());
        // The first drive is made current, so its folders fill the structure list without a click.
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
        auto* list = window.findChild<QTreeWidget*>("TreeList1");
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("TRUCK"));
        // The structure list shows only its first column.
        QVERIFY(list->isColumnHidden(1));
        // Each structure row keeps its icon index under `Qt::UserRole`. `kStructureImage` marks a
        // folder that is not the active one.
        QCOMPARE(list->topLevelItem(0)->data(0, Qt::UserRole).toInt(), kStructureImage);
        QVERIFY(window.findChild<QToolButton*>("btnUpload")->isEnabled());
        QVERIFY(window.findChild<QToolButton*>("btnFormat")->isEnabled());
        QVERIFY(window.findChild<QTimer*>("TimerDriveCombo")->isActive());
        // A good card is read without any box.
        QVERIFY(messages.shown().empty());
    }

    void loggerButtonsWaitForTheirActions()
    {
        corax::testing::FatImage image;
        Window w(image);
        auto& window = *w.form;
        const char* names[] = {"AdvToolBarButton2", "AdvToolBarButton3", "AdvToolBarButton4", "btnFormatLogger"};
        for (const char* name : names)
            QVERIFY(!window.findChild<QToolButton*>(name)->isEnabled());
        auto actions = std::make_unique<Recorder>();
        // The raw pointer is taken before ownership moves into the window, so the recorded calls
        // can still be read afterwards.
        auto* recorder = actions.get();
        window.setLoggerActions(std::move(actions));
        for (const char* name : names) {
            auto* button = window.findChild<QToolButton*>(name);
            QVERIFY(button->isEnabled());
            button->click();
        }
        // The calls arrive in the same order as `names`, which proves each button reaches its own
        // action.
        QCOMPARE(recorder->calls, (QStringList{"reflash", "setTime", "settings", "formatLogger"}));
    }

    void activationAfterTheWindowsOwnBoxDoesNotReadAgain()
    {
        // A card whose first folder has no cluster: every read says "Error
        // reading SD Card!", also the quiet read of an activation. Closing
        // that box activates the window again; reading again there would
        // show the box again, for ever.
        corax::testing::FatImage image;
        image.mkdir("/ALPHA");
        corax::testing::ImageFileReader reader(image);
        // The root listing gives the sector and slot of the entry for `/ALPHA`.
        const auto entry = corax::fat32::listRoot(reader, image.geometry()).entries.at(0);
        const std::uint8_t zero[2] = {0, 0};
        // Bytes 26–27 of a 32-byte FAT directory entry hold the low word of the first cluster. The
        // byte offset is the entry's sector times 512, plus the slot times 32, plus 26. For sector
        // 100 and slot 0 that is byte 51226. Zeroing it leaves the folder with no cluster.
        image.patch(std::uint64_t{entry.sector} * 512 + entry.index * 32u + 26, zero);

        Window w(image);
        auto& window = *w.form;
        auto& messages = w.messages;
        window.show();
        // The show reads the card and shows exactly one error box.
        QCOMPARE(messages.shown().size(), std::size_t{1});
        QCOMPARE(messages.shown()[0].text, std::string(corax::cardmate::text::kErrorReading));
        QCOMPARE(messages.shown()[0].icon, corax::ui::MessageIcon::Error);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The activation that follows the window's own box must not read again, or every read
        // would open a new box and the loop would never end.
        QCOMPARE(messages.shown().size(), std::size_t{1});
        // A later activation is a real return to the window: it reads again.
        QEvent activation(QEvent::ActivationChange);
        // An `ActivationChange` sent by hand counts as a real return to the window, so the card is
        // read again and a second box appears.
        QApplication::sendEvent(&window, &activation);
        QCOMPARE(messages.shown().size(), std::size_t{2});
    }

    void pressInTheDriveTreeReadsWithMessages()
    {
        corax::testing::FatImage image;
        image.mkdir("/TRUCK");
        Window w(image);
        auto& window = *w.form;
        auto& messages = w.messages;
        window.show();
        QVERIFY(window.findChild<QToolButton*>("btnUpload")->isEnabled());
        const std::uint8_t junk[2] = {0, 0};
        // Bytes 510–511 of the boot sector hold the boot signature. Zeroing them makes the card
        // unreadable as FAT.
        image.patch(510, junk);  // the card is no FAT volume any more
        auto* tree = window.findChild<QTreeWidget*>("SDTree");
        // A key press in the drive tree reads the card, and its error shows as a box, but the card
        // buttons keep their state. Only a mouse press changes them.
        QTest::keyClick(tree, Qt::Key_Down);  // arrow keys read, the buttons stay
        QCOMPARE(messages.shown().size(), std::size_t{1});
        QVERIFY(window.findChild<QToolButton*>("btnUpload")->isEnabled());
        const QRect item = tree->visualItemRect(tree->topLevelItem(0));
        // A mouse press on the item reads again. This time the corrupted card disables the card
        // buttons.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, item.center());
        QCOMPARE(messages.shown().size(), std::size_t{2});
        QCOMPARE(messages.shown()[1].text, std::string(corax::cardmate::text::kCorrupted));
        QVERIFY(!window.findChild<QToolButton*>("btnUpload")->isEnabled());
        // The card that most needs formatting can be formatted.
        QVERIFY(window.findChild<QToolButton*>("btnFormat")->isEnabled());
        // The structure list is cleared when the read fails.
        QCOMPARE(window.findChild<QTreeWidget*>("TreeList1")->topLevelItemCount(), 0);
    }

    void anEmptyDriveListSaysWhatToDo()
    {
        struct NoCards final : DriveProvider {
            // A provider that lists no drives. Its other methods are never reached with a drive,
            // so they return nothing.
            std::vector<Drive> drives() override { return {}; }
            std::unique_ptr<RawVolume> openRaw(const Drive&, bool) override { return nullptr; }
            std::unique_ptr<CardFiles> files(const Drive&) override { return nullptr; }
            FormatOutcome format(const Drive&, const std::string&) override { return FormatOutcome::CannotFormat; }
        } drives;
        corax::ui::ScriptedMessageBox messages;
        TFormSD::Options options;
        options.messages = &messages;
        TFormSD window(drives, std::move(options));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* empty = window.findChild<QLabel*>("lblNoDrives");
        // With no drives the window says what to do in a label, not in a box.
        QVERIFY(empty != nullptr && empty->isVisible());
        QCOMPARE(empty->text(), QString::fromLatin1(corax::cardmate::text::kNoDrives));
        // With no drive there is nothing to format.
        QVERIFY(!window.findChild<QToolButton*>("btnFormat")->isEnabled());
        QVERIFY(messages.shown().empty());
    }

    void theFormatQuestionAndWindowNameTheDrive()
    {
        corax::testing::FatImage image;
        image.label("FLEET");
        ImageDriveProvider drives(image.path());
        const Drive drive = drives.drives().front();
        const QString device = QString::fromStdString(image.path().string());
        const QString question = QString::fromStdString(corax::cardmate::formatQuestion(drive));
        QVERIFY(question.startsWith(QString::fromLatin1(corax::cardmate::text::kFormatQuestion)));
        // The question separates its lines with "\n\r" and gives the label, the device path and
        // the size with the file system.
        QVERIFY(question.contains("Label: FLEET\n\rDevice: " + device + "\n\rSize: 41 MB (FAT32)"));
        // The format window takes the drive description and the current label, and shows the
        // device and the drive kind from that description.
        corax::cardmate::FormatWindow window(QString::fromStdString(drive.description()), "FLEET");
        const QString shown = window.findChild<QLabel*>("lblDrive")->text();
        QVERIFY(shown.contains("Device: " + device));
        QVERIFY(shown.contains("Drive: card image"));
    }

    void aMissingDriveServiceIsSaidInTheWindowNotInBoxes()
    {
        struct NoService final : DriveProvider {
            std::vector<Drive> drives() override { return {}; }
            std::unique_ptr<RawVolume> openRaw(const Drive&, bool) override { return nullptr; }
            std::unique_ptr<CardFiles> files(const Drive&) override { return nullptr; }
            FormatOutcome format(const Drive&, const std::string&) override { return FormatOutcome::CannotFormat; }
            // A non-empty `problem()` means the drive service itself could not be reached. The
            // window shows the text in `lblDriveProblem`.
            std::string problem() const override { return "the drive service is not running"; }
        } drives;
        corax::ui::ScriptedMessageBox messages;
        TFormSD::Options options;
        options.messages = &messages;
        TFormSD window(drives, std::move(options));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* problem = window.findChild<QLabel*>("lblDriveProblem");
        QVERIFY(problem != nullptr && problem->isVisible());
        QCOMPARE(problem->text(), QStringLiteral("the drive service is not running"));
        // A 1 ms interval with a 20 ms wait lets the drive timer fire many times. Not one tick may
        // open a box or add a drive.
        window.findChild<QTimer*>("TimerDriveCombo")->setInterval(1);
        QTest::qWait(20);  // the timer ticks on
        QVERIFY(messages.shown().empty());
        QCOMPARE(window.findChild<QTreeWidget*>("SDTree")->topLevelItemCount(), 0);
    }

    void formatWindowTakesOnlyFatLabels()
    {
        // These cases fit FAT's 11-character label rule. "CORAX 2" has 7 characters, so it passes.
        // An empty label is accepted.
        QVERIFY(isValidVolumeLabel("CORAX 2"));
        QVERIFY(isValidVolumeLabel(""));
        // "TWELVE CHARS" has 12 characters, one more than a FAT label holds.
        QVERIFY(!isValidVolumeLabel("TWELVE CHARS"));
        QVERIFY(!isValidVolumeLabel("A/B"));
        QVERIFY(!isValidVolumeLabel("lower"));
        // Lowercase letters, `/` and a leading space are each refused, even within the length
        // limit.
        QVERIFY(!isValidVolumeLabel(" LEAD"));
    }
};

// `QTEST_MAIN` builds a full `QApplication`, which the widget tests need.
QTEST_MAIN(FormSdTest)
#include "form_sd_test.moc"
