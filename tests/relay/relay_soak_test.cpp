// 10,000 register / join / leave cycles against one relay: descriptors, open
// connections, registrations and the kept event lines end where they began
// (or at their bound), whatever the number of cycles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "relay/relay_clients.hpp"
#include "relay_server.hpp"

using corax::sim::RelayServer;
using namespace corax::test;

namespace {

constexpr int kCycles = 10000;
// Clients side by side, each under its own name, so that the cycles' round
// trips overlap.
constexpr int kClients = 4;

std::size_t openDescriptors()
{
    const std::filesystem::directory_iterator all("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(all), end(all)));
}

// Resident set in KiB, for the record only: under the sanitizers freed
// memory is held back on purpose, so it is no measure of a leak there.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long value = 0;
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

// One logger registers, a PC joins it and leaves, and the relay lets the
// logger go: two connections, a join and a leave event.
void cycle(RelayServer& relay, const std::string& name)
{
    auto logger = registerLogger(relay, name);
    auto pc = connectPc(relay, name);
    pc->close();
    EXPECT_TRUE(logger->readToEnd());
}

}  // namespace

TEST(RelaySoak, RegisterJoinLeaveCyclesKeepDescriptorsAndEventsBounded)
{
    RelayServer::Options options;
    options.eventsKept = 100;
    RelayServer relay(options);
    cycle(relay, "SOAK");  // whatever opens on first use is open before the count
    ASSERT_TRUE(eventually([&] { return relay.connectionCount() == 0; }));
    const std::size_t descriptors = openDescriptors();
    const long residentBefore = residentKiB();

    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&relay, c] {
            const std::string name = "SOAK" + std::to_string(c);
            for (int i = 0; i < kCycles / kClients && !::testing::Test::HasFailure(); ++i)
                cycle(relay, name);
        });
    for (auto& client : clients)
        client.join();

    ASSERT_TRUE(eventually([&] { return relay.connectionCount() == 0; }));
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_TRUE(relay.loggers().empty());
    EXPECT_TRUE(relay.waitForEvents(2 * (kCycles + 1), kPatience));
    EXPECT_EQ(relay.events().size(), options.eventsKept);
    std::cout << "resident set " << residentBefore << " KiB before, " << residentKiB() << " KiB after " << kCycles
              << " cycles\n";
}
