// The server's optional list of callers: only loggers from the listed
// addresses are taken; any other peer is closed at once, unreported, and so
// cannot replace the active logger. Peers call from distinct loopback
// addresses.
#include <arpa/inet.h>

#include <filesystem>
#include <fstream>

#include "callers.hpp"
#include "gprs_fixture.hpp"

using namespace gprs_test;

namespace {

class GprsCallers : public GprsFixture {
protected:
    void TearDown() override
    {
        corax::gprs::setCallersFileForTesting(std::nullopt);
        std::filesystem::remove_all(list_);
        GprsFixture::TearDown();
    }
    void allow(const std::string& text)
    {
        std::ofstream(list_, std::ios::trunc) << text;
        corax::gprs::setCallersFileForTesting(list_);
    }
    std::filesystem::path list_ =
        std::filesystem::temp_directory_path() / ("gprs-test-callers-" + std::to_string(::getpid()) + ".txt");
};

// A peer from `source` that says `first`; the socket is ours to read.
UniqueFd callFrom(const char* source, std::uint16_t port, const std::string& first)
{
    UniqueFd fd = connectFrom(source, port, true);
    if (fd)
        ::send(fd.get(), first.data(), first.size(), MSG_NOSIGNAL);
    return fd;
}

// True when the server closed the connection (an end of file comes).
bool closedByServer(const UniqueFd& fd)
{
    pollfd p{fd.get(), POLLIN, 0};
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0)
        return false;
    char byte = 0;
    return ::recv(fd.get(), &byte, 1, 0) <= 0;
}

}  // namespace

TEST_F(GprsCallers, OnlyListedAddressesMayCallIn)
{
    allow("# the depot\n127.0.0.2\n10.0.0.0/8, 127.0.1.0/24\n");
    const auto port = startServer();
    auto logger = callFrom("127.0.0.2", port, "CORAX-DEPOT");
    ASSERT_TRUE(logger.valid());
    const auto report = log().waitForSocket(1);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text, "CORAX-DEPOT");

    for (const char* stranger : {"127.0.0.3", "127.0.0.1", "127.0.2.1"}) {
        SCOPED_TRACE(stranger);
        auto peer = callFrom(stranger, port, "INTRUDER");
        ASSERT_TRUE(peer.valid());
        EXPECT_TRUE(closedByServer(peer));
    }
    // The next listed logger is reported as the second: no stranger came between.
    auto second = callFrom("127.0.1.7", port, "CORAX-OFFICE");
    const auto next = log().waitForSocket(2);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, "CORAX-OFFICE");
    for (const auto& entry : log().entries())
        EXPECT_NE(entry.text, "INTRUDER");
}

// A list that cannot be read, or holds nothing valid, lets nobody in; no
// list lets everyone in.
TEST_F(GprsCallers, AnUnreadableOrEmptyListLetsNobodyIn)
{
    for (const auto& arrange :
         std::vector<std::function<void()>>{[&] { allow(""); }, [&] { allow("localhost\n127.0.0.300\n"); },
                                            [&] {
                                                allow("");
                                                std::filesystem::remove(list_);
                                                std::filesystem::create_directory(list_);
                                            }}) {
        arrange();
        const auto port = startServer();
        auto peer = callFrom("127.0.0.2", port, "CORAX");
        EXPECT_TRUE(closedByServer(peer));
        std::filesystem::remove_all(list_);
    }
    EXPECT_FALSE(corax::gprs::loadCallers(list_));  // gone: everyone again
    const auto port = startServer();
    auto peer = callFrom("127.0.0.2", port, "CORAX");
    EXPECT_TRUE(log().waitForSocket(1));
}
