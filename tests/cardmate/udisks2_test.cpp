// The UDisks2 back-end against a UDisks2 of the tests (python-dbusmock with
// the objects and methods UDisks2 publishes) on a private bus: which drives
// are listed, the raw read through OpenDevice, mounting, formatting with a
// label, and the refusals and cancellations of the service and of polkit.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "card/card_scan.hpp"
#include "card/sd_controller.hpp"
#include "drives/udisks2_provider.hpp"
#include "fat32/fat_image.hpp"

using namespace corax::cardmate;

// QtTest runs these private slots in declaration order, and they share one bus, one mock and one
// card image, so each test inherits the state left by the ones before it: the mock only exists
// from startMock on, the card stays mounted after mountsOnceWhenTheFilesAreNeeded, and the format
// tests change the image's label last.
class Udisks2Test : public QObject {
    Q_OBJECT

    std::unique_ptr<corax::testing::FatImage> image_;
    // The private dbus-daemon. It is started in initTestCase and killed in cleanupTestCase.
    QProcess bus_;
    // The python-dbusmock process that publishes the UDisks2 objects on the private bus.
    QProcess mock_;
    // The bus address that dbus-daemon prints on its first stdout line.
    QString address_;
    // The mount point the mock reports for the FLEET card. It includes the test's process id, so
    // parallel runs get different paths.
    QString mountDir_;
    // The file the mock writes one line to for each logged call. calls() reads it and then deletes
    // it.
    QString log_;

    // Qt hands back the existing connection when one named "udisks2-test" is already open, so
    // repeated calls share one bus connection.
    QDBusConnection connection() { return QDBusConnection::connectToBus(address_, QStringLiteral("udisks2-test")); }

    // Asks the mock, through its org.freedesktop.DBus.Mock SetFailure method, to answer `method`
    // with the D-Bus error `error`. The tests below show that the refused call is not logged and
    // that a later call of the same method succeeds.
    void failNext(const QString& method, const QString& error)
    {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.UDisks2"), QStringLiteral("/org/freedesktop/UDisks2"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("SetFailure"));
        call << method << error;
        // QCOMPARE in a helper returns only from the helper, so the calling test goes on after a
        // failed comparison.
        QCOMPARE(connection().call(call).type(), QDBusMessage::ReplyMessage);
    }

    // Returns the calls logged since the last read, in order. A missing file means nothing was
    // called and gives an empty list.
    QStringList calls()
    {
        QFile file(log_);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        file.close();
        // Removing the log resets it, so the next calls() sees only calls made after this one.
        file.remove();
        return lines;
    }

    // The first listed drive, or a default Drive when nothing is listed. listsCardMediaOnly shows
    // that the first is the FLEET card, sdb1.
    Drive card(Udisks2DriveProvider& drives)
    {
        const auto list = drives.drives();
        return list.empty() ? Drive{} : list.front();
    }

private slots:
    void initTestCase()
    {
        image_ = std::make_unique<corax::testing::FatImage>();
        image_->label("FLEET");
        image_->mkdir("/TRUCK");
        // Where UDisks2 would mount it; nothing is made there (the mock only
        // reports it): a card mounted outside these folders is not listed.
        mountDir_ = QStringLiteral("/run/media/cardmate-mock-%1/FLEET").arg(QCoreApplication::applicationPid());
        // The log lives in the image's folder, which the mock is told about through its
        // parameters.
        log_ = QString::fromStdString((image_->dir() / "calls.log").string());

        // --print-address=1 writes the address to stdout, which is read next. --nofork keeps the
        // daemon as this QProcess's child, so that kill() stops it.
        bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY2(bus_.waitForReadyRead(10000), "dbus-daemon did not start");
        // The first output line is the address. A trimmed empty line fails the QVERIFY below.
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        QVERIFY(!address_.isEmpty());
        QVERIFY(connection().isConnected());
    }

    // This must run before startMock: the bus answers, but no name org.freedesktop.UDisks2 is
    // registered yet.
    void sayingOnceWhenUdisks2IsNotRunning()
    {
        // The mock is not there yet: the bus answers, UDisks2 does not.
        Udisks2DriveProvider drives(connection());
        QVERIFY(drives.drives().empty());
        QCOMPARE(drives.problem(), std::string(kUdisksMissing));

        corax::ui::ScriptedMessageBox messages;
        SdController controller(drives, messages, {}, "x");
        controller.formActivate();
        controller.timerTick();
        QVERIFY(controller.nodes().empty());
        // The missing service appears through problem() only, never as a message box.
        QVERIFY(messages.shown().empty());  // the window shows the problem, no box
    }

    // A test slot on purpose, so it runs between the no-service test and the listing tests.
    // DBUS_SESSION_BUS_ADDRESS points dbusmock's --session at the private bus.
    void startMock()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        mock_.setProcessEnvironment(env);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Image path, mount point and log path go to the mock template as one compact JSON string
        // through -p.
        const QJsonObject parameters{
            {"image", QString::fromStdString(image_->path().string())}, {"mount", mountDir_}, {"log", log_}};
        // The distribution's Python: python3-dbusmock is installed for it.
        mock_.start(QStringLiteral("/usr/bin/python3"),
                    {"-m", "dbusmock", "--session", "-t", CORAX_SOURCE_DIR "/tests/cardmate/udisks2_mock.py", "-p",
                     QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
        QVERIFY(mock_.waitForStarted());
        // Starting Python and dbusmock can be slow, so the test polls for up to 20 s until the
        // UDisks2 name is owned.
        QTRY_VERIFY_WITH_TIMEOUT(
            connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.UDisks2")).value(), 20000);
    }

    void listsCardMediaOnly()
    {
        // Not listed: a fixed disk, a partitioned card's whole device, a
        // drive the system runs from, a card mounted by hand elsewhere, a
        // USB hard disk, what UDisks2 marks to ignore or as system.
        Udisks2DriveProvider drives(connection());
        const auto list = drives.drives();
        // Of all the objects the mock publishes, exactly two pass the provider's filters.
        QCOMPARE(list.size(), std::size_t{2});
        QCOMPARE(QString::fromStdString(list[0].key), QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1"));
        // Text is built as label, then the device in parentheses, then the size. Once mounted, the
        // mount point takes the device's place (see 174).
        QCOMPARE(QString::fromStdString(list[0].text), QStringLiteral("FLEET (/dev/sdb1) 41 MB"));
        QCOMPARE(list[0].serial, std::string("Corax-CardReader-0001"));
        // The second card is listed with its filesystem type appended after the size.
        QCOMPARE(QString::fromStdString(list[1].text), QStringLiteral("BACKUP (/dev/sdc1) 41 MB, ext4"));
        QVERIFY(drives.problem().empty());
        // std::optional false: the provider knows this card is ready, as opposed to not knowing.
        QCOMPARE(drives.knownNotReady(list[0]), std::optional<bool>(false));
    }

    void readsTheCardThroughOpenDevice()
    {
        Udisks2DriveProvider drives(connection());
        // true marks a read the person asked for, which may raise a polkit question. false reads
        // quietly, as activations and rebuilds do.
        auto raw = drives.openRaw(card(drives), true);
        QVERIFY(raw != nullptr);
        const auto scan = scanCard(raw.get());
        QCOMPARE(scan.status, CardStatus::Ok);
        QCOMPARE(scan.folders.size(), std::size_t{1});
        QCOMPARE(scan.folders[0].name, std::string("TRUCK"));
        // The mock logs OpenDevice with its mode, here "r", read-only.
        QCOMPARE(calls(), QStringList{"OpenDevice r"});
        // Opened once per card: a second read asks nobody.
        QVERIFY(drives.openRaw(card(drives), false) != nullptr);
        QVERIFY(calls().isEmpty());
    }

    void aTurnedDownQuestionIsAskedAgainOnlyWhenThePersonReads()
    {
        Udisks2DriveProvider drives(connection());
        failNext("OpenDevice", "org.freedesktop.UDisks2.Error.NotAuthorizedCanceled");
        QVERIFY(drives.openRaw(card(drives), true) == nullptr);
        // The injected failure refuses the call before the mock logs it, so the log stays empty.
        QCOMPARE(calls(), QStringList{});  // refused before it was logged
        // Activations and rebuilds read quietly: no question comes back.
        QVERIFY(drives.openRaw(card(drives), false) == nullptr);
        QVERIFY(drives.openRaw(card(drives), false) == nullptr);
        QVERIFY(calls().isEmpty());
        // A press in the drive tree asks again.
        QVERIFY(drives.openRaw(card(drives), true) != nullptr);
        QCOMPARE(calls(), QStringList{"OpenDevice r"});
    }

    // NotAuthorizedCanObtain means no polkit agent could ask. Unlike a cancellation, it sets
    // kNotAuthorized as the provider's problem, and the next successful read clears it.
    void aReadRefusedForWantOfAnAgentIsSaidInTheWindow()
    {
        Udisks2DriveProvider drives(connection());
        failNext("OpenDevice", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain");
        QVERIFY(drives.openRaw(card(drives), true) == nullptr);
        QCOMPARE(drives.problem(), std::string(kNotAuthorized));
        QVERIFY(drives.openRaw(card(drives), true) != nullptr);
        QVERIFY(drives.problem().empty());
        // Drains the log so the next test starts with an empty one.
        calls();
    }

    // files() mounts through Mount only when the card is not mounted yet. The card keeps its key
    // across the change in text.
    void mountsOnceWhenTheFilesAreNeeded()
    {
        Udisks2DriveProvider drives(connection());
        const Drive drive = card(drives);
        QVERIFY(drives.files(drive) != nullptr);
        QCOMPARE(calls(), QStringList{"Mount"});
        const Drive mounted = card(drives);
        QCOMPARE(QString::fromStdString(mounted.text), QStringLiteral("FLEET (%1) 41 MB").arg(mountDir_));
        QCOMPARE(mounted.key, drive.key);
        QVERIFY(drives.files(mounted) != nullptr);
        QVERIFY(calls().isEmpty());  // already mounted
    }

    // Each row holds the method to fail, the D-Bus error, and the FormatOutcome expected, carried
    // as int. Both polkit cancellation errors map to Cancelled, both authorisation errors to
    // NotAuthorized, a busy unmount to CannotFormat, and other errors to Failed.
    void formatRefusalsAndCancellations_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("outcome");
        QTest::newRow("polkit cancelled")
            << "Format"
            << "org.freedesktop.UDisks2.Error.NotAuthorizedCanceled" << int(FormatOutcome::Cancelled);
        QTest::newRow("polkit dismissed")
            << "Format"
            << "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed" << int(FormatOutcome::Cancelled);
        QTest::newRow("not authorised") << "Format"
                                        << "org.freedesktop.UDisks2.Error.NotAuthorized"
                                        << int(FormatOutcome::NotAuthorized);
        QTest::newRow("no polkit agent") << "Format"
                                         << "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"
                                         << int(FormatOutcome::NotAuthorized);
        QTest::newRow("busy at unmount") << "Unmount"
                                         << "org.freedesktop.UDisks2.Error.DeviceBusy"
                                         << int(FormatOutcome::CannotFormat);
        QTest::newRow("mkfs failed") << "Format"
                                     << "org.freedesktop.UDisks2.Error.Failed" << int(FormatOutcome::Failed);
    }

    // Mounts first, so that format goes through Unmount before Format. Each refusal must leave the
    // image's label as FLEET.
    void formatRefusalsAndCancellations()
    {
        QFETCH(QString, method);
        QFETCH(QString, error);
        QFETCH(int, outcome);
        Udisks2DriveProvider drives(connection());
        QVERIFY(drives.files(card(drives)) != nullptr);  // mounted, so the format unmounts first
        // Drains the Mount entry so later logs start clean.
        calls();
        failNext(method, error);
        QCOMPARE(int(drives.format(card(drives), "NOPE")), outcome);
        QCOMPARE(image_->boot().label, std::string("FLEET"));
    }

    void formatsUnmountedAsFat32WithTheLabel()
    {
        Udisks2DriveProvider drives(connection());
        QVERIFY(drives.files(card(drives)) != nullptr);
        calls();
        // The format sequence: Unmount, then Format as vfat with the label and mkfs argument "-F
        // 32", then a read-only OpenDevice to check that the result is FAT32.
        QCOMPARE(drives.format(card(drives), "NEWCARD"), FormatOutcome::Done);
        // Checked as FAT32 after the format.
        QCOMPARE(calls(), (QStringList{"Unmount", "Format vfat label=NEWCARD mkfs-args=-F 32", "OpenDevice r"}));
        QVERIFY(image_->fsckClean());
        QCOMPARE(image_->boot().label, std::string("NEWCARD"));
        QCOMPARE(image_->boot().fileSystemType, std::string("FAT32"));
        // After the format the card is unmounted again, so the listing shows the device and the
        // new label.
        QCOMPARE(QString::fromStdString(card(drives).text), QStringLiteral("NEWCARD (/dev/sdb1) 41 MB"));
    }

    void cleanupTestCase()
    {
        // The mock is stopped before the bus it is connected to.
        mock_.kill();
        mock_.waitForFinished();
        bus_.kill();
        bus_.waitForFinished();
    }
};

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(Udisks2Test)
#include "udisks2_test.moc"
