// bench_cardmate
//
// 1. A card with 1,000 structure folders (long names) in its root, read the
//    way the main window reads it on activation (drive list, boot sector,
//    root walk, Corax.cfg, one row per folder), from a cold image: the
//    image's cached pages are dropped before each run. Printed against
//    `mdir` listing the same root from the same cold image.
// 2. The drive timer's tick with nothing changed: CPU time per tick over
//    many ticks (card-image back-end: drive list and media test).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cardmate/bench_util.hpp"
#include "card/sd_controller.hpp"
#include "drives/image_provider.hpp"
#include "drives/local_io.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kFolders = 1000;
constexpr int kRuns = 7;
constexpr int kTicks = 500;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_cardmate: %s\n", what.c_str());
    std::exit(1);
}

void dropCache(const fs::path& image)
{
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the image");
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    const std::vector<std::string> mtoolsEnv = {"MTOOLS_SKIP_CHECK=1"};
    char pattern[] = "/tmp/corax-cardmate-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        fail("mkdtemp");
    const fs::path dir = pattern;
    const fs::path image = dir / "card.img";
    if (corax::cardmate::runProgram({"mkfs.fat", "-F", "32", "-n", "FLEET", "-C", image.string(), "262144"}) != 0)
        fail("mkfs.fat");
    std::vector<std::string> mmd = {"mmd", "-i", image.string()};
    for (int i = 1; i <= kFolders; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "::/Vehicle structure %04d", i);
        mmd.emplace_back(name);
    }
    if (corax::cardmate::runProgram(mmd, mtoolsEnv) != 0)
        fail("mmd");

    corax::cardmate::ImageDriveProvider drives(image);
    corax::bench::SilentMessages messages;
    std::vector<double> ours, theirs;
    std::size_t rows = 0;
    for (int run = 0; run < kRuns; ++run) {
        dropCache(image);
        auto start = Clock::now();
        corax::cardmate::SdController controller(drives, messages, {}, "bench");
        controller.formActivate();
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        rows = controller.rows().size();

        dropCache(image);
        start = Clock::now();
        if (corax::cardmate::runProgram({"mdir", "-i", image.string(), "::/"}, mtoolsEnv) != 0)
            fail("mdir");
        theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (rows != kFolders)
        fail("listed " + std::to_string(rows) + " folders");
    std::printf("listing %d structure folders, cold image (median of %d)\n", kFolders, kRuns);
    std::printf("  cardmate  %8.2f ms\n", median(ours) * 1e3);
    std::printf("  mdir      %8.2f ms\n", median(theirs) * 1e3);
    std::printf("  ratio     %8.2f (cardmate / mdir)\n", median(ours) / median(theirs));

    corax::cardmate::SdController controller(drives, messages, {}, "bench");
    controller.formActivate();
    controller.timerTick();  // the first tick rebuilds once
    const double before = corax::bench::cpuSeconds();
    for (int i = 0; i < kTicks; ++i)
        controller.timerTick();
    const double perTick = (corax::bench::cpuSeconds() - before) / kTicks;
    std::printf("drive timer, nothing changed: %.3f ms CPU per tick (%d ticks, card-image back-end)\n", perTick * 1e3,
                kTicks);

    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
