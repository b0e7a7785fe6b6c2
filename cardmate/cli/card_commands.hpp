// cardmate without a window: the card work for scripts.
//
//   cardmate list [--json]                          the card drives
//   cardmate format DRIVE --label LABEL [--yes]     FAT32, after a question on the terminal
//   cardmate apply DRIVE STRUCTURE.ovs [--json]     "Set Configuration To SD"
//   cardmate show DRIVE [--json]                    the structures and the active one
//
// DRIVE is a device (/dev/sdb1) of a card drive UDisks2 lists, or a card
// image file. The checks are the window's: the same listing rules, the
// medium checked again just before formatting, a system device refused.
// Exit codes as coraxctl's: 0 ok, 1 usage, 2 no drive service, 3 refused or
// failed, 4 local file, 5 no such drive or no card in it, 6 cancelled.
#pragma once

namespace corax::cardmate {

enum CliExit : int {
    kCliOk = 0,
    kCliUsage = 1,
    kCliNoService = 2,
    kCliRefused = 3,
    kCliLocalIo = 4,
    kCliNotFound = 5,
    kCliCancelled = 6,
};

// True when the arguments ask for a command or for help/version: cardmate
// then runs without a window (no display needed).
bool isCommandLine(int argc, char** argv);

// Runs the command; the process's exit code.
int runCommandLine(int argc, char** argv);

}  // namespace corax::cardmate
