/*
 * Tests how the logger's USB id list is read. Text parsing keeps valid vendor:product pairs and
 * warns with line numbers, while loading from a folder falls back to the FX2 default id when the
 * list file is absent.
 */
#include "usb_ids.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace corax::usb;

TEST(IdList, ReadsPairsSkipsCommentsAndReportsBadLines)
{
    const auto parsed = parseIdList("# logger ids\n04b4:8613\n\n  1234 : ABCD  # bench unit\nnonsense\n12345:1\n");
    EXPECT_EQ(parsed.ids, (std::vector<UsbId>{{0x04B4, 0x8613}, {0x1234, 0xABCD}}));
    ASSERT_EQ(parsed.warnings.size(), 2u);
    EXPECT_NE(parsed.warnings[0].find("line 5"), std::string::npos);
    EXPECT_NE(parsed.warnings[1].find("line 6"), std::string::npos);
}

TEST(IdList, DefaultWithoutFileEmptyFileMeansLayoutOnly)
{
    // The folder name carries the process id, which keeps concurrent test runs apart.
    const auto folder = std::filesystem::temp_directory_path() / ("usbids-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    EXPECT_EQ(loadIdList(folder), (std::vector<UsbId>{kFx2DefaultId}));
    std::ofstream(folder / kIdListFileName) << "";
    // An empty file gives an empty list, which leaves matching to the endpoint layout alone.
    EXPECT_TRUE(loadIdList(folder).empty());
    std::ofstream(folder / kIdListFileName) << "0547:2131\n";
    EXPECT_EQ(loadIdList(folder), (std::vector<UsbId>{{0x0547, 0x2131}}));
    std::filesystem::remove_all(folder);
}
