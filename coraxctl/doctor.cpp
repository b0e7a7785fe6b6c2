/*
 * Turns what the USB probe and the access setup found into a Diagnosis, with no hardware needed.
 * diagnose lists every probed device first, then settles the problem in a fixed order: no USB, no
 * device, a device that opens, then the first device refused for permission, then one that is
 * busy, else Other. Permission advice branches on whether udev is supported and whether a rule
 * file was found. ruleFileCandidates lists where such a rule file may be.
 */
#include "doctor.hpp"

#include <cstdio>

namespace coraxctl {

using corax::drvsetup::Access;
using corax::usb::OpenOutcome;

namespace {

std::string deviceLine(const corax::usb::ProbedDevice& device)
{
    // snprintf cuts the text to fit 96 bytes with its terminator, so an over-long line is
    // shortened rather than overflowing.
    char text[96];
    std::snprintf(text, sizeof text, "bus %03d device %03d  %04x:%04x  %s: ", device.bus, device.address,
                  device.id.vendor, device.id.product,
                  device.loggerEndpoints ? "logger" : "controller without firmware");
    std::string line = text;
    switch (device.outcome) {
    case OpenOutcome::Opened: line += "opens"; break;
    case OpenOutcome::NoPermission: line += "no permission"; break;
    case OpenOutcome::Busy: line += "in use by another program"; break;
    case OpenOutcome::Gone: line += "gone while looking"; break;
    case OpenOutcome::Failed: line += "cannot be opened"; break;
    }
    if (!device.error.empty())
        line += " (" + device.error + ")";
    return line;
}

// Three cases in turn: no udev means only root helps; no installed rule means install one; an
// installed rule means it has not been applied yet, or the user is outside what it grants.
void permissionAdvice(const DoctorFacts& facts, Diagnosis& d)
{
    const auto rulesFile = std::string(corax::drvsetup::kRulesPath);
    if (!facts.access.supported) {
        d.advice.push_back("this system has no udev to grant access: run coraxctl as root");
        return;
    }
    if (facts.installedRule.empty()) {
        d.advice.push_back("run drvsetup: it installs the access rule " + rulesFile);
        d.advice.push_back("or, as root: `coraxctl doctor --print-rule > " + rulesFile +
                           "` and `udevadm control --reload-rules`");
        d.advice.push_back("then unplug the logger and plug it in again");
        return;
    }
    d.advice.push_back("the access rule is installed (" + facts.installedRule +
                       "): unplug the logger and plug it in again so udev applies it");
    // An installed rule may still not cover this user: uaccess covers only a local seat, the other
    // choice only plugdev members.
    if (facts.access.access == Access::Uaccess)
        d.advice.push_back("access goes to the user at the seat: a remote (ssh) session does not get it");
    else
        d.advice.push_back("access goes to the plugdev group: `sudo usermod -aG plugdev $USER`, then log in again");
}

}  // namespace

Diagnosis diagnose(const DoctorFacts& facts)
{
    Diagnosis d;
    // Device lines are built before any early return, so even the no-USB verdict keeps whatever
    // devices were listed.
    for (const auto& device : facts.probe.devices)
        d.devices.push_back(deviceLine(device));
    if (!facts.probe.usbAvailable) {
        d.problem = Problem::NoUsb;
        d.verdict = "USB cannot be used here (libusb found no USB support)";
        d.advice.push_back("check that /dev/bus/usb exists (in a container, pass the USB devices through)");
        return d;
    }
    const auto& devices = facts.probe.devices;
    if (devices.empty()) {
        d.problem = Problem::NoDevice;
        d.verdict = "no Corax logger found on USB";
        d.advice.push_back("plug the logger in with a data cable and check that `lsusb` lists it");
        d.advice.push_back("a logger with an id of its own must be listed in usbbridge-ids.txt beside the program");
        return d;
    }
    // One that opens settles it; else the most telling failure.
    for (const auto& device : devices) {
        if (device.outcome == OpenOutcome::Opened) {
            d.verdict = device.loggerEndpoints ? "the logger can be opened"
                                               : "the logger's controller can be opened (its firmware is "
                                                 "loaded when a program opens it)";
            return d;
        }
    }
    // Every device is scanned for NoPermission before any for Busy, so with one busy and one
    // refused device the verdict is NoPermission. Gone and Failed match neither pass and end as
    // Other.
    for (const auto want : {OpenOutcome::NoPermission, OpenOutcome::Busy}) {
        for (const auto& device : devices) {
            if (device.outcome != want)
                continue;
            if (want == OpenOutcome::NoPermission) {
                d.problem = Problem::NoPermission;
                d.verdict = "the logger is there, but this user may not open it";
                permissionAdvice(facts, d);
            } else {
                d.problem = Problem::Busy;
                d.verdict = "the logger is in use by another program";
                d.advice.push_back("close the other program (cardmate, another coraxctl, a script) and try again");
            }
            return d;
        }
    }
    d.problem = Problem::Other;
    d.verdict = "the logger is there, but cannot be opened";
    d.advice.push_back("unplug the logger and plug it in again; `dmesg` may say more");
    return d;
}

const char* problemName(Problem problem)
{
    switch (problem) {
    case Problem::None: return "none";
    case Problem::NoUsb: return "no-usb";
    case Problem::NoDevice: return "no-device";
    case Problem::NoPermission: return "no-permission";
    case Problem::Busy: return "busy";
    case Problem::Other: return "other";
    }
    // Reached only by a Problem value outside the listed enumerators, for example one cast from an
    // integer.
    return "other";
}

// Our own install path comes first, so a copy written there is the one reported ahead of the
// system rules directories.
std::vector<std::string> ruleFileCandidates()
{
    return {corax::drvsetup::kRulesPath, "/usr/lib/udev/rules.d/70-corax-logger.rules",
            "/lib/udev/rules.d/70-corax-logger.rules"};
}

}  // namespace coraxctl
