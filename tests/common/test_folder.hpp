// A temporary folder per test, named after the process and the test. A
// parameterised test's name holds a '/', which would make the folder two
// levels deep and leave the upper one behind when the test removes "its"
// folder, so the name is made flat.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace corax::testing {

inline std::filesystem::path testFolderPath(std::string_view prefix)
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return std::filesystem::temp_directory_path() /
           (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + name);
}

}  // namespace corax::testing
