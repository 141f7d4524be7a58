// The demo tree that trtq-sim writes for its network module: every offered
// file comes back from the emulated module with the version it is named
// after, and every one has its extended update file.
#include <gtest/gtest.h>

#include <filesystem>

#include "net_test_support.h"
#include "sim/demo_tree.h"
#include "sim/net_module_command.h"
#include "tests/support/temp_tree.h"

namespace {

TEST(NetworkDemoTree, EachFileCarriesTheVersionOfItsName) {
    TempTree tree;
    std::string error;
    ASSERT_TRUE(sim::WriteNetworkDemoTree(tree.Root(), 1, 0x05, error)) << error;

    const auto versions = sim::DemoVersionsAround({1, 0x05});
    ASSERT_FALSE(versions.empty());
    for (const auto& v : versions) {
        std::string name = sim::DemoVersionFileName("TR49M", v);
        SCOPED_TRACE(name);
        const auto bytes = nettest::ReadFile(tree.Path("TR49M_6/" + name));
        ASSERT_FALSE(bytes.empty());
        int major = -1, minor = -1;
        ASSERT_TRUE(sim::DemoImageVersion(bytes, major, minor));
        EXPECT_EQ(major, v[0]);
        EXPECT_EQ(minor, v[1]);
        name[name.find('.')] = '_';
        EXPECT_TRUE(std::filesystem::exists(tree.Path("MPEGDecoder/TR49M_6_" + name + ".upd")));
    }
    EXPECT_TRUE(std::filesystem::exists(tree.Path("MPEGDecoder/TR49M_dsp.bin")));

    int major = -1, minor = -1;
    EXPECT_FALSE(sim::DemoImageVersion(nettest::PatternBytes(500), major, minor));
    const std::string tagged = "...TR49M V2.0a...";
    EXPECT_TRUE(sim::DemoImageVersion({tagged.begin(), tagged.end()}, major, minor));
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 0x0a);
}

}  // namespace
