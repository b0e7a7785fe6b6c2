// The UDisks2 back-end and `cardmate`'s commands against the real udisksd:
// a system bus of its own, udevd, and loop devices over image files that a
// udev rule shapes as SD cards in a reader (real_udisks.py brings it all up
// and undoes it, also when this test dies). Listing and its rules, reading,
// mounting and writing, formatting (FAT32 also where mkfs.fat would pick
// FAT16), a card swapped under the format question, a system device refused.
// Skips where it cannot run (not root, no loop devices).
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <array>
#include <fstream>

#include "card/card_scan.hpp"
#include "card/sd_controller.hpp"
#include "card_fixture.hpp"
#include "drives/image_provider.hpp"
#include "drives/udisks2_provider.hpp"
#include "fat32/volume.hpp"

using namespace corax::cardmate;

namespace {

// Runs the UDisks2 drive provider, the window controller and the `cardmate` command-line program
// against a real udisksd. A Python harness is started once and driven through line commands on its
// stdin: it attaches and detaches loop devices over image files and swaps cards. Each command gets
// one JSON line back. `initTestCase` reads the harness's first line for the bus address, the image
// folder and whether to skip. Every daemon test begins with `NEEDS_THE_DAEMON`, and `cleanup`
// detaches whatever a test attached. Images are made with `image()` and checked afterwards by
// reading their boot sector straight from the file.
constexpr qint64 kMiB = 1024 * 1024;

// Runs a tool and returns its merged stdout and stderr, after at most 60 seconds. A missing or
// failing tool gives only whatever output it wrote, so callers check the text, not the exit code.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAll());
}

// The boot sector of an image file, as our FAT32 reader takes it.
std::optional<corax::fat32::BootSector> bootOf(const QString& image)
{
    // Zero-filled first, so a short or failed read parses as zeros rather than garbage.
    std::array<std::uint8_t, 512> sector{};
    std::ifstream in(image.toStdString(), std::ios::binary);
    in.read(reinterpret_cast<char*>(sector.data()), sector.size());
    // Callers treat an empty result as "not FAT32".
    return corax::fat32::parseBootSector(sector);
}

struct Result {
    // Stays at -1 when the program did not exit normally. `cardmate` sets it that way after a
    // crash.
    int code = -1;
    QByteArray out;
    QByteArray err;
    QJsonDocument json() const { return QJsonDocument::fromJson(out); }
};

}  // namespace

class RealUdisksTest : public QObject {
    Q_OBJECT

    QProcess harness_;
    // A non-empty reason from the harness makes every daemon test skip with that text.
    QString skip_;
    QString bus_;
    QString dir_;
    bool polkit_ = false;
    // Devices attached in the running test, so that `cleanup` can detach them even after a failed
    // check.
    QStringList attached_;
    QTemporaryDir work_;

    // Sends one command line and waits for one reply line, for up to 60 seconds on each wait. If
    // no line arrives, the parse fails and an empty object comes back. Callers then see empty
    // fields, for example an empty device from `attach`.
    QJsonObject command(const QString& line)
    {
        harness_.write((line + "\n").toUtf8());
        if (!harness_.canReadLine())
            harness_.waitForReadyRead(60000);
        while (!harness_.canReadLine() && harness_.waitForReadyRead(60000)) {
        }
        return QJsonDocument::fromJson(harness_.readLine()).object();
    }

    // A card image in the harness's folder: `mib` MiB, FAT32 with `label`
    // and `folders` unless `mkfs` is empty (then all zero: unformatted).
    QString image(const QString& name, qint64 mib, const QStringList& mkfs = {"-F", "32"}, const QString& label = {},
                  const QStringList& folders = {})
    {
        // The file is sized with `resize` and stays all zero unless `mkfs` is given. The folders
        // are made with `mmd` right inside the image, with no mount.
        const QString path = QDir(dir_).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(mib * kMiB))
            qFatal("cannot make %s", qPrintable(path));
        file.close();
        if (!mkfs.isEmpty()) {
            QStringList args = mkfs;
            if (!label.isEmpty())
                args << "-n" << label;
            run("mkfs.fat", args << path);
            for (const auto& folder : folders)
                run("mmd", {"-i", path, "::/" + folder});
        }
        return path;
    }

    QString attach(const QString& name)
    {
        const QJsonObject reply = command("attach " + name);
        const QString device = reply.value("device").toString();
        // A failed attach is logged with the harness's error and returns an empty path, which the
        // tests then check.
        if (device.isEmpty())
            qWarning("attach %s: %s", qPrintable(name), qPrintable(reply.value("error").toString()));
        else
            attached_ << device;
        return device;
    }

    void detach(const QString& device)
    {
        command("detach " + device);
        // Removed from the list even if the harness did not answer, so `cleanup` does not try it
        // twice.
        attached_.removeAll(device);
    }

    // A connection by the fixed name "real-udisks" to the harness's private system bus. Qt hands
    // back the existing connection of that name on later calls.
    QDBusConnection connection() { return QDBusConnection::connectToBus(bus_, QStringLiteral("real-udisks")); }

    static std::optional<Drive> find(const std::vector<Drive>& drives, const QString& device)
    {
        for (const auto& d : drives) {
            if (QString::fromStdString(d.device) == device)
                return d;
        }
        return std::nullopt;
    }

    // `asNobody`: the command runs as the user nobody (setpriv), who has to
    // ask polkit.
    Result cardmate(const QStringList& args, bool withBus = true, bool asNobody = false)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No display of any kind: the commands need none.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        // Without `withBus` the system bus points at a socket that does not exist, so the program
        // runs as if UDisks2 were absent.
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", withBus ? bus_ : QStringLiteral("unix:path=/nonexistent/bus"));
        p.setProcessEnvironment(env);
        if (asNobody)
            p.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                           CORAX_BINARY_DIR "/cardmate/cardmate"} +
                                   args);
        else
            p.start(CORAX_BINARY_DIR "/cardmate/cardmate", args);
        // Closing stdin at once means a prompting command reads end of input and gets no answer.
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }

// `QSKIP` returns from the test function when the harness asked for a skip. The empty `do`/`while`
// lets the macro take a trailing semicolon.
#define NEEDS_THE_DAEMON()                                                                                             \
    if (!skip_.isEmpty())                                                                                              \
        QSKIP(qPrintable(skip_));                                                                                      \
    do {                                                                                                               \
    } while (false)

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        // The harness's stderr goes straight to the test log, while its stdout carries the JSON
        // replies.
        harness_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        harness_.start("/usr/bin/python3", {CORAX_SOURCE_DIR "/tests/cardmate/real_udisks.py"});
        QVERIFY(harness_.waitForStarted());
        // The harness gets up to 120 seconds for its first line, since it brings up a bus, udevd
        // and udisksd first.
        while (!harness_.canReadLine())
            QVERIFY2(harness_.waitForReadyRead(120000), "the harness did not answer");
        const QJsonObject hello = QJsonDocument::fromJson(harness_.readLine()).object();
        skip_ = hello.value("skip").toString();
        if (!skip_.isEmpty())
            return;
        bus_ = hello.value("bus").toString();
        dir_ = hello.value("dir").toString();
        polkit_ = hello.value("polkit").toBool();
        // Without a bus address the harness failed to start, and its error becomes the failure
        // message.
        QVERIFY2(!bus_.isEmpty(), qPrintable(hello.value("error").toString()));
    }

    void cleanup()
    {
        // Iterates over a copy, because `detach` removes each device from `attached_`.
        for (const auto& device : QStringList(attached_))
            detach(device);
    }

    void cleanupTestCase()
    {
        // End of stdin tells the harness to undo everything it set up.
        harness_.closeWriteChannel();  // the harness undoes everything
        harness_.waitForFinished(60000);
    }

    void listsCardMediaAndNothingElse()
    {
        NEEDS_THE_DAEMON();
        image("fleet.img", 256, {"-F", "32"}, "FLEET", {"TRUCK"});
        image("blank.img", 64, {});
        image("fat16.img", 64, {"-F", "16"}, "OLD16");
        // The udev rule shapes only the images it knows as SD cards. A `.raw` file stays a plain
        // loop device, so the list must leave it out.
        image("system.raw", 64, {"-F", "32"}, "SYSTEM");  // no rule for it: a plain loop device
        const QString fleet = attach("fleet.img");
        const QString blank = attach("blank.img");
        const QString fat16 = attach("fat16.img");
        const QString system = attach("system.raw");
        QVERIFY(!fleet.isEmpty() && !blank.isEmpty() && !fat16.isEmpty() && !system.isEmpty());

        Udisks2DriveProvider drives(connection());
        const auto list = drives.drives();
        QVERIFY(drives.problem().empty());
        const auto card = find(list, fleet);
        QVERIFY(card);
        QCOMPARE(card->label, std::string("FLEET"));
        QCOMPARE(card->size, std::uint64_t(256 * kMiB));
        QCOMPARE(card->vendor, std::string("Corax"));
        QCOMPARE(card->model, std::string("Test_Card_Reader"));
        QVERIFY(card->fat32());
        // 256 MiB is 268,435,456 bytes, shown as 268 MB in decimal megabytes.
        QCOMPARE(QString::fromStdString(card->text), QStringLiteral("FLEET (%1) 268 MB").arg(fleet));
        // What needs formatting is listed too, saying what it holds.
        const auto empty = find(list, blank);
        QVERIFY(empty);
        // An unformatted card still gets a row: "NO NAME", the device path, 67 MB (64 MiB is
        // 67,108,864 bytes) and the word "unformatted".
        QCOMPARE(QString::fromStdString(empty->text), QStringLiteral("NO NAME (%1) 67 MB, unformatted").arg(blank));
        const auto old = find(list, fat16);
        QVERIFY(old);
        QCOMPARE(old->holds(), std::string("FAT16"));
        // A loop device of the system (no drive, HintSystem) is no card.
        QVERIFY(!find(list, system));

        auto raw = drives.openRaw(*card, true);
        QVERIFY(raw != nullptr);
        const auto scan = scanCard(raw.get());
        QCOMPARE(scan.status, CardStatus::Ok);
        QCOMPARE(scan.folders.size(), std::size_t{1});
        QCOMPARE(scan.folders[0].name, std::string("TRUCK"));

        // The window: the unformatted card reads as corrupted, and only
        // "Format SD Card" takes it.
        corax::ui::ScriptedMessageBox messages;
        SdController controller(drives, messages, {}, "x");
        controller.formActivate();
        const auto& nodes = controller.nodes();
        // The tree row of a drive is its index in `nodes()`, so the index found by key doubles as
        // the row for `treeMouseDown`.
        const auto at = std::find_if(nodes.begin(), nodes.end(), [&](const Drive& d) { return d.key == empty->key; });
        QVERIFY(at != nodes.end());
        controller.treeMouseDown(static_cast<int>(at - nodes.begin()));
        QCOMPARE(messages.shown().back().text, std::string(text::kCorrupted));
        QVERIFY(!controller.cardButtonsEnabled());
        // The corrupted card has its upload buttons off, but it can still be formatted.
        QVERIFY(controller.formatEnabled());
    }

    void mountsAndWritesAStructure()
    {
        NEEDS_THE_DAEMON();
        image("write.img", 256, {"-F", "32"}, "WRITE");
        const QString device = attach("write.img");
        const auto structure = corax::testing::writeStructureFile(work_.path().toStdString(), "bus.ovs", 11, "BUS");
        Udisks2DriveProvider drives(connection());
        corax::ui::ScriptedMessageBox messages;
        SdHooks hooks;
        // The file-choice hook returns the prepared structure file in place of a dialog.
        hooks.chooseStructureFile = [&] { return std::optional(structure); };
        SdController controller(drives, messages, std::move(hooks), "x");
        controller.formActivate();
        const auto& nodes = controller.nodes();
        const auto at = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const Drive& d) { return QString::fromStdString(d.device) == device; });
        QVERIFY(at != nodes.end());
        controller.treeMouseDown(static_cast<int>(at - nodes.begin()));
        QVERIFY(controller.cardButtonsEnabled());
        controller.uploadClicked();
        // The text of the first box becomes the failure message, so an unexpected box shows what
        // it said.
        QVERIFY2(messages.shown().empty(), messages.shown().empty() ? "" : messages.shown()[0].text.c_str());
        QCOMPARE(controller.rows().size(), std::size_t{1});
        // The one folder written becomes the active structure.
        QCOMPARE(controller.rows()[0].image, kActiveStructureImage);
        // Mounted through UDisks2 where removable media go, and listed there.
        const auto mounted = find(drives.drives(), device);
        // The upload mounts the card through UDisks2, and the listing then shows the mount point
        // under "/media/".
        QVERIFY(mounted && QString::fromStdString(mounted->mountPoint).startsWith("/media/"));
    }

    void formatsA256MiBCardAsFat32()
    {
        NEEDS_THE_DAEMON();
        // mkfs.fat alone picks FAT16 below 512 MiB, and UDisks2 2.9 does not
        // pass it "-F 32".
        const QString path = image("small.img", 256, {"-F", "32"}, "OLD", {"DATA"});
        const QString device = attach("small.img");
        Udisks2DriveProvider drives(connection());
        auto card = find(drives.drives(), device);
        QVERIFY(card);
        // `files()` mounts the card, so the format that follows must unmount it first.
        QVERIFY(drives.files(*card) != nullptr);  // mounted: the format unmounts first
        // Looked up again, because the mount changed the drive's listed state.
        card = find(drives.drives(), device);
        QCOMPARE(drives.format(*card, "NEWCARD"), FormatOutcome::Done);
        const auto boot = bootOf(path);
        QVERIFY2(boot.has_value(), "not FAT32");
        QCOMPARE(boot->label, std::string("NEWCARD"));
        QVERIFY2(run("fsck.fat", {"-n", path}).contains("files"), "fsck.fat does not take it");
        const auto after = find(drives.drives(), device);
        QVERIFY(after && after->fat32());
        QCOMPARE(after->label, std::string("NEWCARD"));
        // The formatted card is left unmounted.
        QVERIFY(after->mountPoint.empty());
    }

    void aPartitionedCardShowsAsItsPartitionAndStaysOne()
    {
        NEEDS_THE_DAEMON();
        // As cards are sold: an MBR and one FAT partition from 1 MiB on.
        const QString path = image("parted.img", 256, {});
        QProcess sfdisk;
        sfdisk.start("sfdisk", {"-q", path});
        // The sfdisk script makes one partition from sector 2048 to the end of the disk, with type
        // c (FAT32 LBA). 2048 sectors of 512 bytes is 1 MiB.
        sfdisk.write("2048,,c\n");
        sfdisk.closeWriteChannel();
        QVERIFY(sfdisk.waitForFinished() && sfdisk.exitCode() == 0);
        // FAT16 inside the partition, so that the format has something to change.
        run("mkfs.fat", {"-F", "16", "--offset", "2048", "-n", "OLD", path});
        const QString device = attach("parted.img");
        // Without partition devices there is no `p1` to list, so the test cannot run.
        if (!QFile::exists(device + "p1"))
            QSKIP("this kernel makes no partition devices of loop devices (loop max_part=0)");
        Udisks2DriveProvider drives(connection());
        const auto list = drives.drives();
        // The whole disk must not be listed next to its partition.
        QVERIFY(!find(list, device));
        const auto partition = find(list, device + "p1");
        QVERIFY(partition);
        QCOMPARE(partition->holds(), std::string("FAT16"));
        QCOMPARE(drives.format(*partition, "PARTED"), FormatOutcome::Done);
        // FAT32 in the partition, which says where it starts.
        QFile file(path);
        // The new boot sector is read from 1 MiB in, where the partition starts.
        QVERIFY(file.open(QIODevice::ReadOnly) && file.seek(kMiB));
        const QByteArray sector = file.read(512);
        const auto boot = corax::fat32::parseBootSector(
            std::span(reinterpret_cast<const std::uint8_t*>(sector.constData()), std::size_t(sector.size())));
        QVERIFY2(boot.has_value(), "not FAT32");
        QCOMPARE(boot->label, std::string("PARTED"));
        // Bytes 28–29 are the low half of the boot sector's hidden-sector count. 2048 means the
        // file system knows it starts 2048 sectors, or 1 MiB, into the disk.
        const auto hidden = static_cast<std::uint8_t>(sector[28]) | static_cast<std::uint8_t>(sector[29]) << 8;
        QCOMPARE(hidden, 2048);
        // The partition keeps its type after the format, so the card stays one FAT32 partition.
        QVERIFY(run("sfdisk", {"-d", path}).contains("type=c"));
        QVERIFY(find(drives.drives(), device + "p1")->fat32());
    }

    void anUnformattedCardIsFormattedFromTheWindow()
    {
        NEEDS_THE_DAEMON();
        const QString path = image("new.img", 256, {});
        const QString device = attach("new.img");
        Udisks2DriveProvider drives(connection());
        corax::ui::ScriptedMessageBox messages;
        SdHooks hooks;
        std::string asked;
        // Records the description the label window would show and answers "BLANK" in its place.
        hooks.askFormatLabel = [&](const Drive& d) {
            asked = d.description();
            return std::optional<std::string>("BLANK");
        };
        SdController controller(drives, messages, std::move(hooks), "x");
        controller.formActivate();
        const auto& nodes = controller.nodes();
        const auto at = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const Drive& d) { return QString::fromStdString(d.device) == device; });
        QVERIFY(at != nodes.end());
        controller.treeMouseDown(static_cast<int>(at - nodes.begin()));
        QVERIFY(controller.formatEnabled());
        // The box from the corrupted read is cleared, and the next box is answered Yes.
        messages.clear();
        messages.answer(corax::ui::MessageButton::Yes);
        controller.formatClicked();
        // The question and the label window name the drive.
        QVERIFY(QString::fromStdString(messages.shown().at(0).text).contains("Device: " + device));
        QVERIFY(QString::fromStdString(asked).contains("Corax Test_Card_Reader"));
        // Only the format question is shown, with no error afterwards.
        QCOMPARE(messages.shown().size(), std::size_t{1});
        QVERIFY(bootOf(path).has_value());
        // After the format the card reads as FAT32, so its card buttons come on.
        QVERIFY(controller.cardButtonsEnabled());
    }

    void aCardSwappedUnderTheQuestionIsNotFormatted()
    {
        NEEDS_THE_DAEMON();
        const QString first = image("first.img", 64, {"-F", "32"}, "FIRST");
        image("second.img", 64, {"-F", "32"}, "SECOND");
        image("usbdisk.img", 64, {"-F", "32"}, "USBDISK");
        const QString device = attach("first.img");
        {
            Udisks2DriveProvider drives(connection());
            corax::ui::ScriptedMessageBox messages;
            SdHooks hooks;
            // While the label window is open another card goes into the reader.
            hooks.askFormatLabel = [&](const Drive&) {
                // The card is swapped through the harness while the label window is still open.
                command("swap " + device + " second.img");
                return std::optional<std::string>("GONE");
            };
            SdController controller(drives, messages, std::move(hooks), "x");
            controller.formActivate();
            const auto& nodes = controller.nodes();
            const auto at = std::find_if(nodes.begin(), nodes.end(),
                                         [&](const Drive& d) { return QString::fromStdString(d.device) == device; });
            QVERIFY(at != nodes.end());
            controller.treeMouseDown(static_cast<int>(at - nodes.begin()));
            messages.clear();
            messages.answer(corax::ui::MessageButton::Yes);
            controller.formatClicked();
            // Two boxes: the format question, then the notice that the card changed.
            QCOMPARE(messages.shown().size(), std::size_t{2});
            QVERIFY(QString::fromStdString(messages.shown()[1].text).startsWith(text::kCardChanged));
            // The card now in the reader keeps the label it came with, so it was not formatted.
            QCOMPARE(bootOf(first)->label, std::string("SECOND"));  // the new card, untouched
        }

        // Or the card is taken out and a USB disk gets the reader's name
        // (nothing holds the device: a loop device goes only then).
        Udisks2DriveProvider drives(connection());
        const auto listed = find(drives.drives(), device);
        QVERIFY(listed);
        detach(device);
        // With nothing holding the device, the next attach gets the same device path.
        QCOMPARE(attach("usbdisk.img"), device);
        // The format compares the stale `Drive` with what is at the path now, and returns
        // `Changed` without writing.
        QCOMPARE(drives.format(*listed, "GONE"), FormatOutcome::Changed);
        QCOMPARE(bootOf(QDir(dir_).filePath("usbdisk.img"))->label, std::string("USBDISK"));
    }

    void aSystemDeviceIsRefused()
    {
        NEEDS_THE_DAEMON();
        const QString path = image("system.raw", 64, {"-F", "32"}, "SYSTEM");
        const QString device = attach("system.raw");
        Udisks2DriveProvider drives(connection());
        QVERIFY(!find(drives.drives(), device));
        Drive forged;
        // A hand-made `Drive` for a device the listing refused, with a key in the UDisks2
        // object-path form built from the device name.
        forged.key = "/org/freedesktop/UDisks2/block_devices/" + QFileInfo(device).fileName().toStdString();
        forged.device = device.toStdString();
        forged.size = 64 * kMiB;
        forged.fileSystem = "vfat";
        // Formatting it is still refused, so the check does not rest on the listing alone.
        QCOMPARE(drives.format(forged, "NOPE"), FormatOutcome::NotACard);
        QCOMPARE(bootOf(path)->label, std::string("SYSTEM"));

        const Result cli = cardmate({"format", device, "--label", "NOPE", "--yes", "--json"});
        // The command line gives exit code 3 with a JSON error for a device that is no card drive.
        QCOMPARE(cli.code, int(3));
        QVERIFY(cli.json().object().value("error").toString().contains("not a card drive"));
        QCOMPARE(bootOf(path)->label, std::string("SYSTEM"));
    }

    void commandsAgainstTheDaemon()
    {
        NEEDS_THE_DAEMON();
        const QString path = image("cli.img", 256, {"-F", "32"}, "CLI");
        const QString device = attach("cli.img");
        Result r = cardmate({"list", "--json"});
        QCOMPARE(r.code, 0);
        const QJsonArray list = r.json().array();
        QJsonObject entry;
        for (const auto& v : list) {
            if (v.toObject().value("device").toString() == device)
                entry = v.toObject();
        }
        QCOMPARE(entry.value("label").toString(), QStringLiteral("CLI"));
        // The size comes in bytes: 256 MiB is 268,435,456.
        QCOMPARE(entry.value("size").toInteger(), 256 * kMiB);
        QCOMPARE(entry.value("fileSystem").toString(), QStringLiteral("FAT32"));
        QCOMPARE(entry.value("state").toString(), QStringLiteral("ready"));
        QCOMPARE(entry.value("vendor").toString(), QStringLiteral("Corax"));

        r = cardmate({"format", device, "--label", "fleet 7", "--yes"});
        QVERIFY2(r.code == 0, r.err.constData());
        // The lowercase label "fleet 7" is written uppercased as "FLEET 7".
        QCOMPARE(bootOf(path)->label, std::string("FLEET 7"));

        const auto structure = corax::testing::writeStructureFile(work_.path().toStdString(), "van.ovs", 3, "VAN");
        r = cardmate({"apply", device, QString::fromStdString(structure.string()), "--json"});
        QVERIFY2(r.code == 0, r.err.constData());
        QCOMPARE(r.json()["folder"].toString(), QStringLiteral("VAN"));
        r = cardmate({"apply", device, QString::fromStdString(structure.string()), "--json"});
        // A second apply of the same structure gets the suffixed folder "VAN_0001" instead of
        // overwriting "VAN".
        QCOMPARE(r.json()["folder"].toString(), QStringLiteral("VAN_0001"));

        r = cardmate({"show", device, "--json"});
        QCOMPARE(r.code, 0);
        const QJsonArray structures = r.json()["structures"].toArray();
        QCOMPARE(structures.size(), 2);
        QCOMPARE(structures[0]["name"].toString(), QStringLiteral("VAN"));
        QCOMPARE(structures[0]["active"].toBool(), false);
        // Only the structure applied last is active.
        QCOMPARE(structures[1]["active"].toBool(), true);

        // Without --yes and without a terminal nothing is formatted; on a
        // terminal (script(1) gives it one) it asks, naming the card.
        r = cardmate({"format", device, "--label", "X"});
        // Without `--yes` and with stdin closed there is no one to ask, so the command stops with
        // exit code 1 and writes nothing.
        QCOMPARE(r.code, 1);
        QProcess terminal;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus_);
        terminal.setProcessEnvironment(env);
        // script(1) runs the command on a pseudo-terminal, with its typescript sent to /dev/null.
        terminal.start("script",
                       {"-qec", CORAX_BINARY_DIR "/cardmate/cardmate format " + device + " --label X", "/dev/null"});
        terminal.write("no\n");
        QVERIFY(terminal.waitForFinished(60000));
        // Answering "no" at the prompt ends with exit code 6, and the label stays as it was.
        QCOMPARE(terminal.exitCode(), 6);
        QVERIFY(terminal.readAllStandardOutput().contains("Device: " + device.toUtf8()));
        QCOMPARE(bootOf(path)->label, std::string("FLEET 7"));
    }

    void withoutAPolkitAgentTheRefusalSaysWhatToDo()
    {
        NEEDS_THE_DAEMON();
        if (!polkit_)
            QSKIP("polkitd is not installed");
        const QString path = image("user.img", 64, {"-F", "32"}, "USER");
        const QString device = attach("user.img");
        // Run as the user nobody, with the bus, the format needs polkit's consent, and no agent is
        // there to give it.
        const Result r = cardmate({"format", device, "--label", "NOPE", "--yes", "--json"}, true, true);
        QCOMPARE(r.code, 3);
        // The refusal is the program's own `kNotAuthorized` text, which says what to do.
        QCOMPARE(r.json()["error"].toString(), QString::fromLatin1(kNotAuthorized));
        QCOMPARE(bootOf(path)->label, std::string("USER"));
    }

    void commandsWithoutTheDaemon()
    {
        // No display and no drive service: help works, list says why it cannot.
        Result r = cardmate({"--help"}, false);
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("cardmate format DRIVE --label LABEL"));
        r = cardmate({"list", "--json"}, false);
        QCOMPARE(r.code, 2);
        QCOMPARE(r.json()["exitCode"].toInt(), 2);
        // Exit code 2 and a JSON `exitCode` of 2 mean the drive service is missing.
        QVERIFY(r.json()["error"].toString().startsWith("UDisks2 is not running"));
        r = cardmate({"show"}, false);
        QCOMPARE(r.code, 1);
        r = cardmate({"format", "/nonexistent/card", "--label", "A", "--yes", "--json"}, false);
        // Without the bus a device path that does not exist gives 5. An invalid label such as
        // "a*b" gives 1.
        QCOMPARE(r.code, 5);
        r = cardmate({"format", "/nonexistent/card", "--label", "a*b", "--yes"}, false);
        QCOMPARE(r.code, 1);
    }

    void commandsOnAnImage()
    {
        corax::testing::FatImage card;
        card.label("IMG");
        const QString path = QString::fromStdString(card.path().string());
        // A path to an image file is taken as a card with no drive service at all.
        Result r = cardmate({"show", path, "--json"}, false);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.json()["structures"].toArray().size(), 0);
        const auto structure = corax::testing::writeStructureFile(work_.path().toStdString(), "t.ovs", 11, "TRUCK");
        r = cardmate({"apply", path, QString::fromStdString(structure.string())}, false);
        QVERIFY2(r.code == 0, r.err.constData());
        r = cardmate({"show", path}, false);
        // The plain `show` output marks the active structure with "* ".
        QVERIFY(r.out.contains("* TRUCK"));
        r = cardmate({"format", path, "--label", "FRESH", "--yes"}, false);
        QVERIFY2(r.code == 0, r.err.constData());
        QCOMPARE(card.boot().label, std::string("FRESH"));
        // After the format the root directory is empty.
        QVERIFY(card.mdir().empty());
        // A file that is no card at all.
        const QString junk = work_.filePath("junk.bin");
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'x')) == 4096);
        file.close();
        r = cardmate({"show", junk, "--json"}, false);
        QCOMPARE(r.code, 3);
        // A file that is no FAT volume reads as corrupted, with exit code 3.
        QCOMPARE(r.json()["error"].toString().toStdString(), std::string(text::kCorrupted));
    }
};

// The test needs no widgets, so it runs without a GUI application.
QTEST_GUILESS_MAIN(RealUdisksTest)
#include "real_udisks_test.moc"
