// Permissions bind only a user without privileges: run as root, a check of a
// read-only file or folder runs in a forked child that has become "nobody"
// (uid and gid 65534) and owns the test's folder.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace corax::testing {

// Runs `body` here, or, when the tests run as root, in a forked child that
// has dropped to "nobody"; `dir` is handed to that user first.
template <typename Body>
void asUnprivilegedUser(const std::filesystem::path& dir, Body body)
{
    if (::geteuid() != 0) {
        body();
        return;
    }
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged checks failed";
}

}  // namespace corax::testing
