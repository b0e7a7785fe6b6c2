// coraxctl doctor's verdict for each thing that can be found: no USB, no
// device, one that opens, no permission (with and without the rule, seat or
// group access), busy, and libusb's codes mapped to them.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>

#include "doctor.hpp"

namespace {

using namespace coraxctl;
using corax::usb::OpenOutcome;
using corax::usb::ProbedDevice;

// Builds a probed device at bus 1, address 7: with `logger` true it carries ID 04B4:1004 and
// logger endpoints, otherwise ID 04B4:8613 without them, which the device-line test shows printed
// as "controller without firmware".
ProbedDevice device(OpenOutcome outcome, bool logger = true)
{
    ProbedDevice d;
    d.id = logger ? corax::usb::UsbId{0x04B4, 0x1004} : corax::usb::UsbId{0x04B4, 0x8613};
    d.bus = 1;
    d.address = 7;
    d.loggerEndpoints = logger;
    d.outcome = outcome;
    return d;
}

// Takes the access choice that chooseAccess makes from the given udev and logind flags; the table
// names (true, true) seat, (true, false) group and (false, false) none.
corax::drvsetup::AccessChoice access(bool udev, bool logind)
{
    return corax::drvsetup::chooseAccess({"", udev, logind});
}

// True when any advice line contains `text` as a substring, so a case names only a fragment such
// as "lsusb" rather than a whole line.
bool adviceHas(const Diagnosis& d, const std::string& text)
{
    return std::any_of(d.advice.begin(), d.advice.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(DoctorDiagnosis, Table)
{
    const auto seat = access(true, true);
    const auto group = access(true, false);
    const auto none = access(false, false);
    // Given as the third fact only in the cases named with a rule: with the seat choice the advice
    // then mentions ssh, with the group choice usermod -aG plugdev.
    const std::string rule = "/etc/udev/rules.d/70-corax-logger.rules";
    struct Case {
        const char* name;
        DoctorFacts facts;
        Problem problem;
        const char* verdict;
        const char* advice;  // text one advice line holds ("" for none)
    };
    // The cases with two devices fix the precedence: one device that opens gives None even beside
    // a busy one, and NoPermission outranks Busy whatever the order, as "permission before busy"
    // lists Busy first.
    const Case cases[] = {
        {"no usb", {{false, {}}, seat, ""}, Problem::NoUsb, "USB cannot be used", "/dev/bus/usb"},
        {"nothing plugged", {{true, {}}, seat, ""}, Problem::NoDevice, "no Corax logger", "lsusb"},
        {"opens", {{true, {device(OpenOutcome::Opened)}}, seat, ""}, Problem::None, "can be opened", ""},
        {"bare controller opens",
         {{true, {device(OpenOutcome::Opened, false)}}, seat, ""},
         Problem::None,
         "controller can be opened",
         ""},
        {"one of two opens",
         {{true, {device(OpenOutcome::Busy), device(OpenOutcome::Opened)}}, seat, ""},
         Problem::None,
         "can be opened",
         ""},
        {"no permission, no rule",
         {{true, {device(OpenOutcome::NoPermission)}}, seat, ""},
         Problem::NoPermission,
         "may not open it",
         "run drvsetup"},
        {"no permission, rule, seat",
         {{true, {device(OpenOutcome::NoPermission)}}, seat, rule},
         Problem::NoPermission,
         "may not open it",
         "ssh"},
        {"no permission, rule, group",
         {{true, {device(OpenOutcome::NoPermission)}}, group, rule},
         Problem::NoPermission,
         "may not open it",
         "usermod -aG plugdev"},
        {"no permission, no udev",
         {{true, {device(OpenOutcome::NoPermission)}}, none, ""},
         Problem::NoPermission,
         "may not open it",
         "as root"},
        {"busy",
         {{true, {device(OpenOutcome::Busy)}}, seat, ""},
         Problem::Busy,
         "in use by another program",
         "close the other program"},
        {"permission before busy",
         {{true, {device(OpenOutcome::Busy), device(OpenOutcome::NoPermission)}}, seat, ""},
         Problem::NoPermission,
         "may not open it",
         "drvsetup"},
        {"gone", {{true, {device(OpenOutcome::Gone)}}, seat, ""}, Problem::Other, "cannot be opened", "unplug"},
    };
    // SCOPED_TRACE attaches the case name to every failing expectation inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = diagnose(c.facts);
        EXPECT_EQ(d.problem, c.problem);
        EXPECT_NE(d.verdict.find(c.verdict), std::string::npos) << d.verdict;
        // An empty advice string requires the diagnosis to carry no advice lines at all.
        if (*c.advice)
            EXPECT_TRUE(adviceHas(d, c.advice));
        else
            EXPECT_TRUE(d.advice.empty());
        // Each probed device yields one device line, whatever the verdict.
        EXPECT_EQ(d.devices.size(), c.facts.probe.devices.size());
    }
}

// A device line gives bus and address as three digits, the ID in lower-case hex, the role and the
// reason, and the libusb error name in brackets only when `error` is set; the second device has
// none, so it shows no bracket.
TEST(DoctorDiagnosis, DeviceLinesNameIdAndReason)
{
    auto busy = device(OpenOutcome::Busy);
    busy.error = "LIBUSB_ERROR_BUSY";
    const auto d = diagnose({{true, {busy, device(OpenOutcome::NoPermission, false)}}, access(true, true), ""});
    ASSERT_EQ(d.devices.size(), 2U);
    EXPECT_EQ(d.devices[0], "bus 001 device 007  04b4:1004  logger: in use by another program (LIBUSB_ERROR_BUSY)");
    EXPECT_EQ(d.devices[1], "bus 001 device 007  04b4:8613  controller without firmware: no permission");
}

// Each libusb code lands on its own outcome, and LIBUSB_ERROR_IO, which has no outcome of its own,
// falls to Failed.
TEST(DoctorDiagnosis, LibusbCodes)
{
    EXPECT_EQ(corax::usb::outcomeOfLibusbError(LIBUSB_SUCCESS), OpenOutcome::Opened);
    EXPECT_EQ(corax::usb::outcomeOfLibusbError(LIBUSB_ERROR_ACCESS), OpenOutcome::NoPermission);
    EXPECT_EQ(corax::usb::outcomeOfLibusbError(LIBUSB_ERROR_BUSY), OpenOutcome::Busy);
    EXPECT_EQ(corax::usb::outcomeOfLibusbError(LIBUSB_ERROR_NO_DEVICE), OpenOutcome::Gone);
    EXPECT_EQ(corax::usb::outcomeOfLibusbError(LIBUSB_ERROR_IO), OpenOutcome::Failed);
}

}  // namespace
