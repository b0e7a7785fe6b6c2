// coraxctl doctor: why the logger on USB can or cannot be opened, and what
// to do about it. The verdict is a pure function of what was found, so every
// case is tested without the hardware or the permission it needs.
#pragma once

#include <string>
#include <vector>

#include "access_rule.hpp"
#include "usb_probe.hpp"

namespace coraxctl {

struct DoctorFacts {
    corax::usb::ProbeResult probe;
    corax::drvsetup::AccessChoice access;  // how this system grants access
    std::string installedRule;             // the rules file found, empty when none
};

enum class Problem { None, NoUsb, NoDevice, NoPermission, Busy, Other };

struct Diagnosis {
    Problem problem = Problem::None;
    std::string verdict;               // one line
    std::vector<std::string> advice;   // what to do, in order
    std::vector<std::string> devices;  // one line per device looked at
};

Diagnosis diagnose(const DoctorFacts& facts);
const char* problemName(Problem problem);  // for --json: "none", "no-device", ...

// The rules files udev reads ours from, most important first.
std::vector<std::string> ruleFileCandidates();

}  // namespace coraxctl
