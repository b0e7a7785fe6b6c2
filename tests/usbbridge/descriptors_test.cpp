// Which interface of a device is the logger's, from its descriptors: the
// FX2's factory descriptors, the communication firmware's, and others.
#include <gtest/gtest.h>

#include "fx2_descriptors.hpp"
#include "usb_descriptors.hpp"

namespace {

using namespace corax::usb;
using corax::sim::fx2DefaultDescriptors;
using corax::sim::loggerDescriptors;

// Runs at full and high speed: the bare factory descriptors are found only when their id
// 0x04B4:0x8613 is listed, and then as interface 0 with no endpoints, while the logger descriptors
// are found with no ids listed because their two endpoints match the layout.
TEST(Descriptors, FactoryFx2IsFoundOnlyByItsIdAndHasNoLoggerEndpoints)
{
    for (const Speed speed : {Speed::Full, Speed::High}) {
        // The speed is traced as its integer value, so a failure shows which pass of the loop it
        // came from.
        SCOPED_TRACE(static_cast<int>(speed));
        const auto bare = fx2DefaultDescriptors(speed);
        // Setting 1 holds bulk 0x04 and 0x86, but setting 0 (the one in use) has no endpoints.
        EXPECT_FALSE(chooseInterface(bare, DeviceMatch{}).has_value());
        const auto choice = chooseInterface(bare, DeviceMatch{{{0x04B4, 0x8613}}});
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->interfaceNumber, 0);
        EXPECT_EQ(choice->endpoints, 0);
        EXPECT_FALSE(choice->loggerEndpoints);

        // An empty DeviceMatch lists no ids, so this choice can only come from the endpoint layout
        // itself.
        const auto logger = chooseInterface(loggerDescriptors({0x04B4, 0x1004}, speed), DeviceMatch{});
        ASSERT_TRUE(logger.has_value());
        EXPECT_EQ(logger->endpoints, 2);
        EXPECT_TRUE(logger->loggerEndpoints);
    }
}

// Each case builds a device with one setting and bulk endpoints. A vendor-class (0xFF) interface
// with 0x04/0x86 is found by layout alone. Class 0x08 needs its id listed. A listed device with
// other endpoints is still chosen, but without logger endpoints.
TEST(Descriptors, ListedDeviceWithoutTheLayoutIsTakenAsABareController)
{
    struct Case {
        const char* name;
        std::uint8_t interfaceClass;
        std::vector<std::uint8_t> endpoints;
        bool listed;
        bool found;
        bool loggerEndpoints;
    };
    const std::vector<Case> cases{
        {"vendor interface with 0x04/0x86", 0xFF, {0x04, 0x86}, false, true, true},
        {"other class with 0x04/0x86, not listed", 0x08, {0x04, 0x86}, false, false, false},
        {"other class with 0x04/0x86, listed", 0x08, {0x04, 0x86}, true, true, true},
        {"other endpoints, listed", 0xFF, {0x02, 0x88}, true, true, false},
        {"other endpoints, not listed", 0xFF, {0x02, 0x88}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Interface 0, alternate setting 0, with the case's class and no endpoints until the loop
        // below adds them.
        InterfaceDescriptor setting{0, 0, c.interfaceClass, 0, 0, {}};
        for (const auto address : c.endpoints)
            setting.endpoints.push_back({address, kTransferBulk, 512, 0});
        const DeviceDescriptors device{{0x1234, 0xABCD}, {setting}};
        DeviceMatch match;
        if (c.listed)
            match.ids = {{0x1234, 0xABCD}};
        const auto choice = chooseInterface(device, match);
        // This is an ASSERT so that a case whose choice is missing stops before it is dereferenced
        // below.
        ASSERT_EQ(choice.has_value(), c.found);
        if (choice) {
            EXPECT_EQ(choice->loggerEndpoints, c.loggerEndpoints);
        }
    }
}

}  // namespace
