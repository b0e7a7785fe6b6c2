// bench_cardmate_udisks2
//
// The drive timer's tick with nothing changed, over the UDisks2 back-end:
// the CPU time cardmate spends per tick (its D-Bus call for the drive list,
// decoding the answer, the media test) against a UDisks2 of the tests
// (python-dbusmock on a private bus, tests/cardmate/udisks2_mock.py) with a
// card reader, a fixed disk, a stick and the drives that are no cards. The service's own time is not
// counted: a real udisksd answers from its own state.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <ctime>

#include "cardmate/bench_util.hpp"
#include "card/sd_controller.hpp"
#include "drives/local_io.hpp"
#include "drives/udisks2_provider.hpp"

namespace {

constexpr int kTicks = 300;

int fail(const char* what)
{
    std::fprintf(stderr, "bench_cardmate_udisks2: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDir dir(QDir::temp().filePath(QStringLiteral("corax-udisks2-bench-%1").arg(QCoreApplication::applicationPid())));
    dir.mkpath(QStringLiteral("mnt"));
    const QString image = dir.filePath(QStringLiteral("card.img"));
    if (corax::cardmate::runProgram({"mkfs.fat", "-F", "32", "-n", "FLEET", "-C", image.toStdString(), "40000"}) != 0)
        return fail("mkfs.fat");

    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!bus.waitForReadyRead(10000))
        return fail("dbus-daemon did not start");
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    QProcess mock;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    mock.setProcessEnvironment(env);
    const QJsonObject parameters{{"image", image}, {"mount", dir.filePath("mnt")}, {"log", dir.filePath("calls.log")}};
    mock.start(QStringLiteral("/usr/bin/python3"),
               {"-m", "dbusmock", "--session", "-t", CORAX_SOURCE_DIR "/tests/cardmate/udisks2_mock.py", "-p",
                QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
    auto connection = QDBusConnection::connectToBus(address, QStringLiteral("bench"));
    for (int i = 0; i < 200 && !connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.UDisks2"));
         ++i)
        QThread::msleep(50);

    int status = 0;
    {
        corax::cardmate::Udisks2DriveProvider drives(connection);
        corax::bench::SilentMessages messages;
        corax::cardmate::SdController controller(drives, messages, {}, "bench");
        controller.formActivate();
        controller.timerTick();
        if (controller.nodes().empty()) {
            status = fail("the card reader is not listed");
        } else {
            const double before = corax::bench::cpuSeconds();
            for (int i = 0; i < kTicks; ++i)
                controller.timerTick();
            std::printf("drive timer, nothing changed: %.3f ms CPU per tick (%d ticks, UDisks2 back-end)\n",
                        (corax::bench::cpuSeconds() - before) / kTicks * 1e3, kTicks);
        }
    }
    mock.kill();
    mock.waitForFinished();
    bus.kill();
    bus.waitForFinished();
    dir.removeRecursively();
    return status;
}
