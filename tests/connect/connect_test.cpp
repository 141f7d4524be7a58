// The Connect workflow end to end: the dialog with the fake window, the real
// serial layer over a pty, and an emulated module or base unit at the far end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "tests/support/dialog_setup.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "sim/base_unit_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "sim/slot_demo_tree.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"

namespace {

using Entries = std::vector<std::string>;

constexpr const char* kTypeQuery = ":0100000501f9";
constexpr const char* kSoftwareQuery = ":0100000502f8";
constexpr const char* kHardwareQuery = ":0100000503f7";
constexpr const char* kBootQuery = ":0100000500fa";
constexpr const char* kSpeedCodeQuery = ":0100000508f2";
constexpr const char* kHiSpeedText =
    "Could not set baudrate of module to HiSpeed!\nError Please reconnect updateplug (reset module), then press 'OK'!";

// A fake window whose user does something while a box is up (resets the module,
// as the speed message asks).
class BoxWindow : public FakeWindow {
public:
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override {
        if (onBox) onBox(text);
        return FakeWindow::MessageBox(text, caption, icon, buttons);
    }
    std::function<void(const std::string&)> onBox;
};

// Leaves legacy queries of one kind unanswered, after letting `pass` of them through.
class IgnoreQuery : public sim::ModuleHandler {
public:
    IgnoreQuery(uint8_t query, int pass) : m_query(query), m_pass(pass) {}
    bool OnRecord(sim::ModuleEmulator&, const sim::SimRecord& record, sim::SimLine&) override {
        if (record.type != 0x05 || record.data.size() != 1 || record.data[0] != m_query) return false;
        return m_seen++ >= m_pass;
    }

private:
    uint8_t m_query;
    int m_pass;
    int m_seen = 0;
};

// A module that hangs after acknowledging a speed change and stays deaf until reset.
class HangAfterSpeedChange : public sim::ModuleHandler {
public:
    sim::FrameTake OnBytes(sim::ModuleEmulator&, std::span<const uint8_t> pending, sim::SimLine&) override {
        if (hung) return {sim::Take::Taken, pending.size()};
        return {};
    }
    bool OnRecord(sim::ModuleEmulator& module, const sim::SimRecord& record, sim::SimLine& line) override {
        if (record.type == 0x03 && record.data.size() == 2 && record.data[0] == 0x04 && record.data[1] != 0) {
            line.SendByte('.');
            module.SetBaud(sim::ModuleEmulator::BaudOfCode(static_cast<uint8_t>('0' + record.data[1])));
            hung = true;
            return true;
        }
        return false;
    }
    std::atomic<bool> hung{false};
};

size_t Count(const std::vector<uint8_t>& bytes, const std::string& text) {
    const std::vector<uint8_t> needle(text.begin(), text.end());
    size_t n = 0;
    auto it = bytes.begin();
    while ((it = std::search(it, bytes.end(), needle.begin(), needle.end())) != bytes.end()) {
        ++n;
        ++it;
    }
    return n;
}

std::vector<std::string> BoxTexts(const FakeWindow& wnd) {
    std::vector<std::string> texts;
    for (const FakeBox& box : wnd.boxes) texts.push_back(box.text);
    return texts;
}

class ConnectTest : public ::testing::Test {
protected:
    void TearDown() override {
        dlg.reset();
        if (line) line->Stop();
        ResetComMap();
    }

    // Serves `device` on COM 1, starts the dialog beside the tree and opens the port.
    void Serve(std::shared_ptr<sim::SimDevice> device) {
        line = std::make_unique<sim::SerialSim>(std::move(device));
        ASSERT_TRUE(line->Start());
        ResetComMap(true);
        MapComPort(1, line->SlavePath());
        dlg = std::make_unique<CTR02UpdateDlg>(wnd);
        dlg->SetProgramDirectoryOverride(tree.Root());
        wnd.Attach(*dlg);
        dlg->OnInitDialog();
        ASSERT_TRUE(wnd.Click(IDC_COM1));
        ASSERT_TRUE(wnd.Enabled(IDC_CONNECT));
    }

    std::shared_ptr<sim::ModuleEmulator> ServeModule(sim::ModuleConfig config) {
        auto module = std::make_shared<sim::ModuleEmulator>(std::move(config));
        Serve(module);
        return module;
    }

    void Connect() { ASSERT_TRUE(wnd.Click(IDC_CONNECT)); }

    // The line is served from its own thread by now: a handler joins under its lock.
    void AddHandler(sim::ModuleEmulator& module, std::shared_ptr<sim::ModuleHandler> handler) {
        line->Locked([&] { module.AddHandler(std::move(handler)); });
    }

    // The controls of a module that is connected and offers its versions.
    void ExpectConnectedState() {
        EXPECT_TRUE(wnd.Visible(IDC_VERSION_LABEL));
        EXPECT_TRUE(wnd.Enabled(IDC_VERSION));
        EXPECT_TRUE(wnd.Enabled(IDC_UPDATE));
        EXPECT_EQ(wnd.focus, IDC_UPDATE);
        EXPECT_FALSE(wnd.Enabled(IDC_CONNECT));
        for (int id : {IDC_HINT1, IDC_HINT2, IDC_HINT3}) EXPECT_FALSE(wnd.Visible(id));
        for (int id : {IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4, IDC_COM_PORT, IDC_BASE_UNIT, IDC_LOWSPEED, IDC_TFTP})
            EXPECT_FALSE(wnd.Enabled(id)) << id;
        EXPECT_EQ(wnd.cursor, CursorShape::Arrow);
    }

    // After a failure: one box with the text, Connect still there for another try.
    void ExpectFailure(const std::string& text) {
        EXPECT_EQ(BoxTexts(wnd), Entries{text});
        if (!wnd.boxes.empty()) {
            EXPECT_EQ(wnd.boxes[0].caption, "Error message");
            EXPECT_EQ(wnd.boxes[0].icon, BoxIcon::Error);
            EXPECT_EQ(wnd.boxes[0].cursor, CursorShape::Arrow);
        }
        EXPECT_TRUE(wnd.Enabled(IDC_CONNECT));
        EXPECT_FALSE(wnd.Enabled(IDC_UPDATE));
        EXPECT_EQ(wnd.cursor, CursorShape::Arrow);
    }

    TempTree tree;
    std::unique_ptr<sim::SerialSim> line;
    BoxWindow wnd;
    std::unique_ptr<CTR02UpdateDlg> dlg;
};

TEST_F(ConnectTest, Tr49mRevision1aOffersItsVersionsNewestFirstAtRaisedSpeed) {
    tree.MakeFile("TR49M_1a/A1.00");
    tree.MakeFile("TR49M_1a/A1.10");
    sim::ModuleConfig config;
    config.type = "TR49M";
    config.hardwareRevision = 0x1A;
    config.softwareMajor = 3;
    config.softwareMinor = 0x0A;
    config.speedCode = '1';
    ServeModule(config);

    Connect();
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TR49M V3.0a");
    EXPECT_EQ(wnd.Entries(IDC_VERSION), (Entries{"A1.10", "A1.00"}));
    EXPECT_EQ(wnd.Selection(IDC_VERSION), 0);
    EXPECT_EQ(dlg->Module().m_szUpdateFile, "A1.10");
    EXPECT_EQ(dlg->Module().m_szUpdateDir, ".\\TR49M_1a");
    EXPECT_EQ(dlg->Module().m_strModuleType, "TR49M");
    EXPECT_EQ(dlg->Module().m_strHwRevision, "1a");
    EXPECT_EQ(CurrentDirectory(), tree.Path("TR49M_1a"));
    EXPECT_EQ(line->LineBaud(), 38400u);
    ExpectConnectedState();
}

// An extended module that prints a prompt line after every text reply, with
// speed code 2: each reply's tail must be purged before the next query, and
// code 2 means 57600.
TEST_F(ConnectTest, ExtendedModuleWithTrailingPromptsAndSpeedCode2ReachesConnectedAt57600) {
    tree.MakeFile("TR02T_2/B1.00");
    sim::ModuleConfig config;
    config.type = "TR02T";
    config.extended = true;
    config.hardwareRevision = 2;
    config.softwareMajor = 4;
    config.softwareMinor = 0x1B;
    config.speedCode = '2';
    config.trailing = "\r\nREADY\r\n>";
    ServeModule(config);

    Connect();
    EXPECT_TRUE(wnd.boxes.empty()) << BoxTexts(wnd).front();
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TR02T V4.1b");
    EXPECT_EQ(dlg->Module().m_szUpdateDir, ".\\TR02T_2");
    EXPECT_EQ(wnd.Entries(IDC_VERSION), (Entries{"B1.00"}));
    EXPECT_EQ(line->LineBaud(), 57600u);
    EXPECT_FALSE(wnd.Checked(IDC_LOWSPEED));
    ExpectConnectedState();
}

// Which query names the update directory, for each rule of the types.
struct DirectoryCase {
    const char* type;
    bool extended;
    uint8_t boot;
    uint8_t hardware;
    int hardwareAnswers;  // hardware queries answered before the module falls silent (-1: all)
    const char* dir;
    const char* hwRevision;  // "keep": left as it was
    bool hardwareAsked;
};

class ConnectDirectoryTest : public ConnectTest, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(ConnectDirectoryTest, UpdateDirectoryByTypeAndRevision) {
    const DirectoryCase& c = GetParam();
    const std::string dirName = std::string(c.dir).substr(2);
    tree.MakeFile(dirName + "/v1.00");
    sim::ModuleConfig config;
    config.type = c.type;
    config.extended = c.extended;
    config.bootMajor = c.boot;
    config.hardwareRevision = c.hardware;
    config.softwareMajor = 1;
    config.softwareMinor = 0;
    auto module = ServeModule(config);
    if (c.hardwareAnswers >= 0) AddHandler(*module, std::make_shared<IgnoreQuery>(0x03, c.hardwareAnswers));
    wnd.SetCheck(IDC_LOWSPEED, true);
    EditModule(*dlg, [&](ModuleTarget& m) { m.m_strHwRevision = "keep"; });

    Connect();
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(dlg->Module().m_szUpdateDir, c.dir);
    EXPECT_EQ(dlg->Module().m_strHwRevision, c.hwRevision);
    EXPECT_EQ(wnd.Entries(IDC_VERSION), Entries{"v1.00"});
    EXPECT_EQ(CurrentDirectory(), tree.Path(dirName));
    const std::string hardwareQuery = c.extended ? ":050000090000000012e0" : kHardwareQuery;
    EXPECT_EQ(Count(line->Received(), hardwareQuery) > 0, c.hardwareAsked);
    ExpectConnectedState();
}

INSTANTIATE_TEST_SUITE_P(
    Types, ConnectDirectoryTest,
    ::testing::Values(DirectoryCase{"TR09A", false, 1, 5, -1, ".\\TR09A_", "keep", false},
                      DirectoryCase{"TR09A", false, 2, 5, -1, ".\\TR09A_2", "keep", false},
                      DirectoryCase{"TR19D", false, 2, 5, -1, ".\\TR19D_1", "keep", false},
                      DirectoryCase{"TR19D", false, 3, 5, -1, ".\\TR19D_5", "5", true},
                      DirectoryCase{"PN2xA", false, 2, 4, 0, ".\\PN2xA_1", "1", true},  // unreadable: 1
                      DirectoryCase{"PN2xA", false, 2, 4, -1, ".\\PN2xA_4", "4", true},
                      DirectoryCase{"TQ11A", false, 2, 5, -1, ".\\TQ11A_", "keep", false},
                      DirectoryCase{"TR02T", true, 2, 3, -1, ".\\TR02T_3", "3", true},
                      DirectoryCase{"PN91_", false, 1, 2, -1, ".\\PN91__2", "2", true}),
    [](const ::testing::TestParamInfo<DirectoryCase>& param) {
        return std::string(param.param.type) + "_" + std::to_string(param.index);
    });

struct FailureCase {
    const char* type;
    uint8_t boot;
    uint8_t query;  // the legacy query left unanswered...
    int answers;    // ...after this many answers
    const char* box;
};

class ConnectFailureTest : public ConnectTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailureTest, FailedQueryShowsItsErrorAndLeavesConnectEnabled) {
    const FailureCase& c = GetParam();
    tree.MakeFile(std::string(c.type) + "_/v1.00");
    sim::ModuleConfig config;
    config.type = c.type;
    config.bootMajor = c.boot;
    auto module = ServeModule(config);
    AddHandler(*module, std::make_shared<IgnoreQuery>(c.query, c.answers));
    wnd.SetCheck(IDC_LOWSPEED, true);

    Connect();
    ExpectFailure(c.box);
    EXPECT_TRUE(wnd.Entries(IDC_VERSION).empty());
    EXPECT_EQ(CurrentDirectory(), tree.Root());
}

INSTANTIATE_TEST_SUITE_P(
    Queries, ConnectFailureTest,
    ::testing::Values(
        FailureCase{"TR49M", 2, 0x01, 0, "Could not connect to module !\nError Code: 20"},
        FailureCase{"TQ11A", 2, 0x02, 0, "Could not get software version of module !\nError Code: 21"},
        FailureCase{"TR02_", 2, 0x03, 0, "Could not get hardware information from module !\nError Code: 22"},
        FailureCase{"TR49M", 2, 0x03, 0, "Could not get hardware information from module !\nError Code: 22"},
        FailureCase{"TR19D", 4, 0x03, 0, "Could not get hardware information from module !\nError Code: 22"},
        // The identification's own boot-loader query succeeds; the one that names the directory does not.
        FailureCase{"TR09_", 2, 0x00, 1, "Could not get bootloader version from module !\nError Code: 23"},
        FailureCase{"TR19D", 2, 0x00, 1, "Could not get bootloader version from module !\nError Code: 23"}),
    [](const ::testing::TestParamInfo<FailureCase>& param) {
        return std::string(param.param.type).substr(0, 4) + "_" + std::to_string(param.index);
    });

// A reported type becomes a folder name: one that could lead out of the program
// directory (or into a hidden one) is refused before anything is listed. Each
// case has an update folder waiting where the type would lead.
class UnsafeTypeTest : public ConnectTest, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(UnsafeTypeTest, IsError20AndListsNothing) {
    const auto& [type, folder] = GetParam();
    tree.MakeFile("prog/TR49M_1/v1.00");
    tree.MakeFile(std::string(folder) + "/v9.99");
    sim::ModuleConfig config;
    config.type = type;
    ServeModule(config);
    dlg->SetProgramDirectoryOverride(tree.Path("prog"));
    dlg->SetProgramDirectory();
    wnd.SetCheck(IDC_LOWSPEED, true);

    Connect();
    ExpectFailure("Could not connect to module !\nError Code: 20");
    EXPECT_TRUE(wnd.Entries(IDC_VERSION).empty());
    EXPECT_EQ(CurrentDirectory(), tree.Path("prog"));
}

INSTANTIATE_TEST_SUITE_P(Types, UnsafeTypeTest,
                         ::testing::Values(std::pair{"../..", ".._"}, std::pair{"..\\..", ".._"},
                                           std::pair{"./TR4", "prog/TR4_"}, std::pair{".TR49", "prog/.TR49_"},
                                           std::pair{"TR\t49", "prog/TR\t49_"}));

// A program directory given relative to the directory the program started in
// stays the same directory after Connect made the update directory current:
// the end of a run gets back to it and the next Connect lists again.
TEST_F(ConnectTest, RelativeProgramDirectoryIsFoundAgainAfterTheFirstListing) {
    tree.MakeFile("TR49M_1/A1.00");
    sim::ModuleConfig config;
    config.type = "TR49M";
    ServeModule(config);
    ASSERT_EQ(::chdir(tree.Root().c_str()), 0);
    dlg->SetProgramDirectoryOverride(".");
    dlg->SetProgramDirectory();
    EXPECT_EQ(dlg->Paths().m_szProgramDir, tree.Root());
    wnd.SetCheck(IDC_LOWSPEED, true);

    Connect();
    ASSERT_EQ(wnd.Entries(IDC_VERSION), Entries{"A1.00"});
    dlg->ResetUpdateCatalog();  // as every Update run ends
    EXPECT_EQ(CurrentDirectory(), tree.Root());
    dlg->OnConnect();
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(wnd.Entries(IDC_VERSION), Entries{"A1.00"});
}

TEST_F(ConnectTest, MissingUpdateDirectoryIsError30) {
    tree.MakeFile("TQ11B_/v1.00");  // another type's directory
    sim::ModuleConfig config;
    config.type = "TQ11A";
    ServeModule(config);

    Connect();
    ExpectFailure("No update available !\nError Code: 30");
    EXPECT_EQ(CurrentDirectory(), tree.Root());
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TQ11A V3.0a");
    EXPECT_FALSE(wnd.Visible(IDC_VERSION_LABEL));
    // The box names no folder: the status line says where the files were sought.
    EXPECT_TRUE(wnd.Visible(IDC_STATUS));
    EXPECT_EQ(wnd.Text(IDC_STATUS), "no update files in " + tree.Root() + "/TQ11A_");
}

TEST_F(ConnectTest, EmptyUpdateDirectoryEndsWithoutMessage) {
    tree.MakeDir("TQ11A_");
    sim::ModuleConfig config;
    config.type = "TQ11A";
    ServeModule(config);

    Connect();
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_TRUE(wnd.Entries(IDC_VERSION).empty());
    EXPECT_FALSE(wnd.Enabled(IDC_UPDATE));
    EXPECT_TRUE(wnd.Enabled(IDC_CONNECT));
    EXPECT_EQ(CurrentDirectory(), tree.Path("TQ11A_"));
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TQ11A V3.0a");
}

TEST_F(ConnectTest, LowSpeedSendsNoSpeedQuery) {
    tree.MakeFile("TR49M_1/A1.00");
    sim::ModuleConfig config;
    config.type = "TR49M";
    config.hardwareRevision = 1;
    config.speedCode = '3';
    ServeModule(config);
    wnd.SetCheck(IDC_LOWSPEED, true);

    Connect();
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TR49M V3.0a");
    EXPECT_EQ(Count(line->Received(), kSpeedCodeQuery), 0u);
    EXPECT_EQ(line->LineBaud(), 19200u);
    EXPECT_TRUE(wnd.Checked(IDC_LOWSPEED));
    ExpectConnectedState();
}

TEST_F(ConnectTest, FailedSpeedRaiseIsReportedAndIdentificationGoesOnAt19200) {
    tree.MakeFile("TR49M_2/A1.00");
    sim::ModuleConfig config;
    config.type = "TR49M";
    config.hardwareRevision = 2;
    config.speedCode = '2';
    auto module = ServeModule(config);
    auto hang = std::make_shared<HangAfterSpeedChange>();
    AddHandler(*module, hang);
    // The technician resets the module while the message is up, as it asks.
    wnd.onBox = [&](const std::string& text) {
        if (text != kHiSpeedText) return;
        EXPECT_TRUE(wnd.Checked(IDC_LOWSPEED));
        EXPECT_EQ(line->LineBaud(), 19200u);
        line->Locked([&] {
            module->SetBaud(19200);
            hang->hung = false;
        });
    };

    Connect();
    EXPECT_EQ(BoxTexts(wnd), Entries{kHiSpeedText});
    EXPECT_EQ(wnd.boxes[0].caption, "Error message");
    EXPECT_TRUE(wnd.Checked(IDC_LOWSPEED));
    EXPECT_EQ(line->LineBaud(), 19200u);
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TR49M V3.0a");
    EXPECT_EQ(wnd.Entries(IDC_VERSION), Entries{"A1.00"});
    ExpectConnectedState();

    // The next Connect skips the speed raise.
    const size_t speedQueries = Count(line->Received(), kSpeedCodeQuery);
    EXPECT_EQ(speedQueries, 1u);
}

TEST_F(ConnectTest, FailedSpeedRaiseWithoutResetEndsWithError20) {
    tree.MakeFile("TR49M_2/A1.00");
    sim::ModuleConfig config;
    config.type = "TR49M";
    config.hardwareRevision = 2;
    config.speedCode = '1';
    auto module = ServeModule(config);
    AddHandler(*module, std::make_shared<HangAfterSpeedChange>());

    Connect();
    EXPECT_EQ(BoxTexts(wnd), (Entries{kHiSpeedText, "Could not connect to module !\nError Code: 20"}));
    EXPECT_TRUE(wnd.Checked(IDC_LOWSPEED));
    EXPECT_TRUE(wnd.Enabled(IDC_LOWSPEED));
    EXPECT_TRUE(wnd.Enabled(IDC_CONNECT));
    EXPECT_FALSE(wnd.Enabled(IDC_UPDATE));
}

TEST_F(ConnectTest, ClickOnConnectDuringConnectStartsNoSecondOne) {
    tree.MakeFile("TQ11A_/v1.00");
    sim::ModuleConfig config;
    config.type = "TQ11A";
    ServeModule(config);
    int clicks = 0;
    wnd.onDispatch = [&] {
        if (wnd.Enabled(IDC_CONNECT) && wnd.Click(IDC_CONNECT)) ++clicks;
    };

    Connect();
    wnd.onDispatch = nullptr;
    EXPECT_GT(clicks, 0);  // the clicks did reach the dialog
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(Count(line->Received(), kSoftwareQuery), 1u);
    EXPECT_EQ(wnd.Entries(IDC_VERSION), Entries{"v1.00"});
    ExpectConnectedState();
}

TEST_F(ConnectTest, ConnectAgainAfterAFailure) {
    sim::ModuleConfig config;
    config.type = "TQ11A";
    ServeModule(config);
    // At a raised speed the module would not hear the next Connect, which
    // starts at 19200 baud, until it is reset.
    wnd.SetCheck(IDC_LOWSPEED, true);
    Connect();
    ExpectFailure("No update available !\nError Code: 30");

    tree.MakeFile("TQ11A_/v1.00");
    Connect();
    EXPECT_EQ(wnd.boxes.size(), 1u);
    EXPECT_EQ(wnd.Entries(IDC_VERSION), Entries{"v1.00"});
    ExpectConnectedState();
}

// ---- Base unit -------------------------------------------------------------

// Known module types whose version the slot scan does not ask for.
constexpr std::array<uint8_t, 9> kQuietSlots{0x42, 0x43, 0x44, 0x45, 0x4A, 0x50, 0x51, 0x54, 0x55};

class BaseUnitConnectTest : public ConnectTest {
protected:
    std::shared_ptr<sim::BaseUnitEmulator> ServeBaseUnit(sim::BaseUnitConfig config) {
        auto unit = std::make_shared<sim::BaseUnitEmulator>(std::move(config));
        Serve(unit);
        wnd.SetCheck(IDC_BASE_UNIT, true);
        return unit;
    }
};

TEST_F(BaseUnitConnectTest, EightSlotUnitVersion210) {
    sim::BaseUnitConfig config;
    config.version = {2, 0x10, 0};
    config.slotCount = 8;
    // Types without a version request: the slot scan that follows sends nothing.
    config.slotIds = kQuietSlots;
    ServeBaseUnit(config);
    wnd.ShowControl(IDC_SLOT9_TYPE, true);

    Connect();
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TQ13A   V2.10");
    EXPECT_EQ(dlg->BaseUnit().m_nSlotCount, 8);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(dlg->BaseUnit().rows[i].id, kQuietSlots[i]) << i;
    for (int id : {IDC_SLOT9_TYPE, IDC_SLOT9_CHECK, IDC_SLOT9_VERLABEL, IDC_SLOT9_VERSION})
        EXPECT_FALSE(wnd.Visible(id)) << id;
    EXPECT_TRUE(wnd.Checked(IDC_LOWSPEED));
    EXPECT_FALSE(wnd.Enabled(IDC_LOWSPEED));
    EXPECT_FALSE(wnd.Enabled(IDC_BASE_UNIT));
    EXPECT_EQ(line->LineBaud(), 19200u);
    const std::vector<uint8_t> expected{0x00, 0x00, 0xB0, 0x00, 0x00, 0x30, 0x00, 0x00, 0xA1, 0x00,
                                        0x00, 0x00, 0xA1, 0x09, 0x00, 0x00, 0xA1, 0x00};
    const std::vector<uint8_t> received = line->Received();
    EXPECT_TRUE(std::search(received.begin(), received.end(), expected.begin(), expected.end()) != received.end());
    const auto& rows = dlg->BaseUnit().rows;
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const SlotRow& r) { return r.state == SLOT_IDLE; }));
}

// The slot panel belongs to the unit on this port: after Connect neither
// another port (radios or list) nor network mode can be chosen until the
// end step of the Update run, and a click on "Update via TFTP" that reaches
// the dialog during the run is refused and undone.
TEST_F(BaseUnitConnectTest, PortAndModeStayFixedFromConnectToTheEndStep) {
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    const std::optional<sim::SlotModuleConfig> module = sim::SlotModuleOf(0x53);
    ASSERT_TRUE(module);
    config.slotIds = kQuietSlots;  // the other slots send nothing to the scan
    config.Seat(1, *module);
    std::string error;
    ASSERT_TRUE(sim::WriteBaseUnitDemoTree(tree.Root(), config, error)) << error;
    ServeBaseUnit(config);

    Connect();
    ASSERT_TRUE(wnd.boxes.empty());
    for (int id : {IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4, IDC_COM_PORT, IDC_TFTP, IDC_BASE_UNIT})
        EXPECT_FALSE(wnd.Enabled(id)) << id;
    EXPECT_FALSE(wnd.Click(IDC_TFTP));

    ASSERT_TRUE(wnd.Enabled(IDC_UPDATE));
    bool clicked = false;
    wnd.onBox = [&](const std::string&) {
        if (clicked) return;
        clicked = true;
        // As a window that let the click through would deliver it.
        wnd.SetCheck(IDC_TFTP, true);
        dlg->OnControlEvent(IDC_TFTP, ControlEvent::Clicked);
    };
    wnd.SetCheck(IDC_SLOT1_CHECK, false);   // a run without programming is enough here
    wnd.answers.push_back(BoxAnswer::Yes);  // update another
    ASSERT_TRUE(wnd.Click(IDC_UPDATE));
    wnd.onBox = nullptr;
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(wnd.Checked(IDC_TFTP));
    EXPECT_TRUE(wnd.Checked(IDC_BASE_UNIT));
    EXPECT_TRUE(wnd.Visible(IDC_COM_PORT) || wnd.Visible(IDC_COM1));
    // The end step gives the choices back.
    for (int id : {IDC_COM_PORT, IDC_TFTP, IDC_BASE_UNIT, IDC_CONNECT}) EXPECT_TRUE(wnd.Enabled(id)) << id;
}

TEST_F(BaseUnitConnectTest, NineSlotUnitShowsItsNinthRow) {
    sim::BaseUnitConfig config;
    config.version = {3, 0x01, 0};
    config.slotCount = 9;
    config.slotIds = kQuietSlots;
    ServeBaseUnit(config);
    wnd.ShowControl(IDC_SLOT9_TYPE, false);

    Connect();
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TQ13B   V3.01");
    EXPECT_EQ(dlg->BaseUnit().m_nSlotCount, 9);
    EXPECT_TRUE(wnd.Visible(IDC_SLOT9_TYPE));
}

TEST_F(BaseUnitConnectTest, VersionOneIsError24AfterTheSlotCount) {
    sim::BaseUnitConfig config;
    config.version = {1, 0x20, 0};
    config.slotCount = 8;
    ServeBaseUnit(config);

    Connect();
    ExpectFailure("No TQ13A connected! \nModulupdate not available \nError Code: 24");
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TQ13_   V1.20");
    EXPECT_EQ(dlg->BaseUnit().m_nSlotCount, 8);
    EXPECT_EQ(Count(line->Received(), std::string("\x00\x00\xA1\x09", 4)), 1u);
    EXPECT_TRUE(wnd.Checked(IDC_LOWSPEED));
    EXPECT_FALSE(wnd.Enabled(IDC_LOWSPEED));
}

TEST_F(BaseUnitConnectTest, SilentUnitIsError20BeforeAnythingChanges) {
    ServeBaseUnit({});
    line->SetSilent(true);
    dlg->SetDeviceText("before");
    dlg->RefreshControls();

    Connect();
    ExpectFailure("Could not connect to TQ13 !\nError Code: 20");
    EXPECT_FALSE(wnd.Checked(IDC_LOWSPEED));
    EXPECT_TRUE(wnd.Enabled(IDC_LOWSPEED));
    EXPECT_TRUE(wnd.Enabled(IDC_BASE_UNIT));
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "before");
}

TEST_F(BaseUnitConnectTest, MissingSlotTableOrFailedDeselect) {
    struct Case {
        size_t replyLength;  // the unit's replies of this length...
        std::vector<uint8_t> replacement;  // ...become this
        const char* box;
    };
    const Case cases[] = {
        {9, {}, "No TQxx-Modules in TQ13A installed ! \nError Code: 25"},
        {1, {0x95}, "Error while deselct TQxx-Modules ! \nError Code: 26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        ServeBaseUnit({});
        line->SetReplyFilter([&c](std::vector<uint8_t>& bytes) {
            if (bytes.size() == c.replyLength) bytes = c.replacement;
        });

        Connect();
        ExpectFailure(c.box);
        EXPECT_TRUE(wnd.Checked(IDC_LOWSPEED));
        EXPECT_FALSE(wnd.Enabled(IDC_LOWSPEED));
        EXPECT_FALSE(wnd.Enabled(IDC_BASE_UNIT));
        EXPECT_EQ(wnd.Text(IDC_DEVICE), "");

        TearDown();
        wnd = BoxWindow{};
    }
}

}  // namespace
