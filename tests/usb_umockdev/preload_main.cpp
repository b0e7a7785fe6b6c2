// The emulated devices exist only for a process that runs with
// libumockdev-preload in front of the C library, so the test starts itself
// again that way when it was started without it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void appendOption(const char* variable, const char* option)
{
    const char* current = std::getenv(variable);
    std::string value = current && *current ? std::string(current) + ":" + option : option;
    setenv(variable, value.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        std::string value = "libumockdev-preload.so.0";
        if (preload && *preload)
            value += std::string(":") + preload;
        setenv("LD_PRELOAD", value.c_str(), 1);
        // The sanitizer runtime then no longer comes first; that is fine here.
        appendOption("ASAN_OPTIONS", "verify_asan_link_order=0");
        appendOption("TSAN_OPTIONS", "suppressions=" CORAX_SOURCE_DIR "/tests/usb_umockdev/tsan.supp");
        execv("/proc/self/exe", argv);
        std::perror("test_usb_umockdev: cannot start itself under libumockdev-preload");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
