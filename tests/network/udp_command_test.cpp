// UDP commands: payload and reply texts, and the exchange with the emulated
// module's identification service.
#include <gtest/gtest.h>

#include "net_test_support.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "network/udp_command.h"
#include "sim/net_module_sim.h"

namespace {

// A run of separators counts as one cut, and a carriage return is not a separator, so it stays in
// the token. Tokens beyond the last slot are dropped. A token of 300 characters keeps 255; the
// other 45 are lost and do not spill into the next slot.
TEST(SplitCommand, CutsAtRunsOfBlankCommaTabAndLineFeed) {
    struct Case {
        std::string text;
        std::size_t slots;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"a b", 3, {"a", "b"}},
        {"  a,, \tb\n\nc d", 3, {"a", "b", "c"}},
        {"a\r\nb", 3, {"a\r", "b"}},
        {"", 3, {}},
        {" ,\t\n", 3, {}},
        {"one", 3, {"one"}},
        {"a b c", 1, {"a"}},
        {std::string(300, 'x') + " y", 3, {std::string(255, 'x'), "y"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> slots(c.slots);
        const int n = SplitCommand(c.text, slots);
        // Shrinking to the returned count makes the comparison check that count as well as the
        // tokens.
        slots.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(slots, c.tokens) << c.text;
    }
}

// The zero cases include the neighbours of the valid ranges: '/' and ':' around the digits, 'g'
// and 'G' after the letters. '\xff' is negative where char is signed.
TEST(HexDigitValue, DigitsOfEitherCaseAndEverythingElseZero) {
    const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'f', 15}, {'A', 10},
                                          {'g', 0}, {'G', 0}, {' ', 0}, {'/', 0}, {'\0', 0}, {':', 0},
                                          {'\xff', 0}};
    for (const auto& [c, v] : cases) EXPECT_EQ(HexDigitValue(c), v) << int(c);
}

// The prefix decides the form. After 0x each full pair gives one byte, so 0x123 sends 0x12 and
// drops the lone 3. Text is sent in upper case with a line feed added. The token itself is
// upper-cased in place.
TEST(ParseUdpPayload, HexPairsOrTextWithLineFeed) {
    struct Case {
        std::string token;
        bool hex;
        std::vector<uint8_t> datagram;
        std::string upper;
    };
    const Case cases[] = {
        {"0x20", true, {0x20}, "0X20"},
        {"0x2a", true, {0x2A}, "0X2A"},
        {"0x123", true, {0x12}, "0X123"},
        {"0x", true, {}, "0X"},
        {"0X00ff", true, {0x00, 0xFF}, "0X00FF"},
        {"abc", false, {'A', 'B', 'C', '\n'}, "ABC"},
        {"x0", false, {'X', '0', '\n'}, "X0"},
    };
    for (const Case& c : cases) {
        std::string token = c.token;
        std::array<uint8_t, 1024> out{};
        // Starts with the wrong answer, so the test fails if ParseUdpPayload leaves the flag
        // unset.
        bool hex = !c.hex;
        const std::size_t n = ParseUdpPayload(token, out, hex);
        EXPECT_EQ(hex, c.hex) << c.token;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), c.datagram) << c.token;
        EXPECT_EQ(token, c.upper);
    }
}

// Hex output shows each byte, zeros included, while text output ends at the first zero byte: o, k,
// 0, x gives "ok" and the line feed.
TEST(FormatUdpReply, HexOrTextAndCutToTheBuffer) {
    const std::vector<uint8_t> bytes{0x35, 0x01, 0xAB};
    EXPECT_EQ(FormatUdpReply(bytes, true), "0x3501ab\n");
    EXPECT_EQ(FormatUdpReply({}, true), "0x\n");
    EXPECT_EQ(FormatUdpReply({}, false), "\n");
    const std::vector<uint8_t> text{'o', 'k', 0, 'x'};
    EXPECT_EQ(FormatUdpReply(text, false), "ok\n");

    // 300 bytes in a 256-character buffer: "0x", 126 whole bytes, the line feed.
    const auto many = nettest::PatternBytes(300);
    // 2 + 126 * 2 + 1 makes 255 characters; a 127th pair would need 257.
    const std::string cut = FormatUdpReply(many, true, 256);
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(0, 4), "0x" + FormatUdpReply({many.data(), 1}, true).substr(2, 2));
    EXPECT_EQ(cut.back(), '\n');
    // 1024 bytes never overrun the 1024-character reply buffer.
    EXPECT_LE(FormatUdpReply(nettest::PatternBytes(1024), true, 1024).size(), 1023u);
    EXPECT_EQ(FormatUdpReply(std::vector<uint8_t>(400, 'a'), false, 256), std::string(254, 'a') + "\n");
}

class UdpCommandTest : public ::testing::Test {
protected:
    void StartModule(const sim::NetFaults& faults = {}) {
        sim::NetModuleConfig config;
        config.major = 1;
        config.minor = 5;
        config.faults = faults;
        // The new simulator is constructed before the assignment destroys the previous one, and it
        // is started after that.
        m_module = std::make_unique<sim::NetModuleSim>(config);
        ASSERT_TRUE(m_module->Start());
        TargetAddress = m_module->Address();
    }
    std::unique_ptr<sim::NetModuleSim> m_module;
};

// The command string is both input and output: the reply text replaces the request. The configured
// version 1.5 comes back as the bytes 01 05 behind 0x35.
TEST_F(UdpCommandTest, IdentificationReplyAsHexText) {
    StartModule();
    std::string command = "7777 0x20";
    EXPECT_EQ(SendUdpCommand(command, 256), NET_OK);
    EXPECT_EQ(command, "0x350105\n");
    EXPECT_EQ(m_module->LastUdpDatagram(), (std::vector<uint8_t>{0x20}));
}

// The form of the request selects the form of the reply. The same three reply bytes read "hi"
// after a text payload and 0x686900 after a hex payload, where the final zero is visible. A third
// token is ignored.
TEST_F(UdpCommandTest, PayloadsGoOutAsParsed) {
    sim::NetFaults faults;
    faults.udpReply = {'h', 'i', 0};
    StartModule(faults);
    struct Case {
        std::string command;
        std::vector<uint8_t> sent;
        std::string reply;
    };
    const Case cases[] = {
        {"7777 abc", {'A', 'B', 'C', '\n'}, "hi\n"},
        {"7777 text", {'T', 'E', 'X', 'T', '\n'}, "hi\n"},
        {"7777,0x2a", {0x2A}, "0x686900\n"},
        {"7777 0x123 third", {0x12}, "0x686900\n"},
    };
    for (const Case& c : cases) {
        std::string command = c.command;
        EXPECT_EQ(SendUdpCommand(command, 256), NET_OK) << c.command;
        EXPECT_EQ(command, c.reply);
        EXPECT_EQ(m_module->LastUdpDatagram(), c.sent) << c.command;
    }
}

// A missing answer is not an error to the caller: the result is still NET_OK, and the text is 0x00
// without the line feed that real replies end with. One request per round shows that the command
// is not repeated.
TEST_F(UdpCommandTest, NoReplyOrAForeignSenderGives0x00) {
    ScopedNetworkWaits waits({5000, 2500, 300});
    sim::NetFaults silent;
    silent.answerUdp = false;
    sim::NetFaults foreign;
    foreign.udpReplyFromForeignAddress = true;
    for (const sim::NetFaults& f : {silent, foreign}) {
        StartModule(f);
        std::string command = "7777 0x20";
        EXPECT_EQ(SendUdpCommand(command, 256), NET_OK);
        EXPECT_EQ(command, "0x00");
        EXPECT_EQ(m_module->UdpRequests(), 1);
        m_module->Stop();
    }
}

// In full, 600 bytes would take 2 + 1200 + 1 = 1203 characters. The limit of 256 passed by the
// caller leaves 255.
TEST_F(UdpCommandTest, LongReplyIsCutToTheCallersBuffer) {
    sim::NetFaults faults;
    faults.udpReply = nettest::PatternBytes(600);
    StartModule(faults);
    std::string command = "7777 0x20";
    EXPECT_EQ(SendUdpCommand(command, 256), NET_OK);
    EXPECT_EQ(command.size(), 255u);
    EXPECT_EQ(command.back(), '\n');
    EXPECT_EQ(command, FormatUdpReply(faults.udpReply, true, 256));
}

TEST(UdpCommand, UsageAndMessages) {
    // A port without a payload is a usage error.
    std::string command = "7777";
    EXPECT_EQ(SendUdpCommand(command, 256), NET_USAGE);
    EXPECT_EQ(UdpCommandMessage(NET_USAGE),
              "internal error! UDP-Usage: port senddata -> 0xXXXX or 'STRING'\nTFTP-Error Code: 2006");
    EXPECT_EQ(UdpCommandMessage(NET_UDP_SOCKET), "Can't create UDP-socket !\nTFTP-Error Code: 2007");
    EXPECT_EQ(UdpCommandMessage(NET_UDP_WAIT), "Unknown error by send UDP-Cmd !\nTFTP-Error Code: 2000");
}

}  // namespace
