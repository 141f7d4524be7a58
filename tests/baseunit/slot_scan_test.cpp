// The slot scan: the slot type table, and Connect with the base-unit box
// ticked against an emulated base unit whose slots hold scripted modules,
// over the real serial layer. Pauses run in the fake window's virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "baseunit/slot_scan.h"
#include "serial/com_map.h"
#include "sim/base_unit_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/fake_window.h"
#include "tests/support/step_harness.h"
#include "tests/support/temp_tree.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Entries = std::vector<std::string>;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- The slot type table ------------------------------------------------------

struct TypeCase {
    uint8_t id;
    const char* type;
    bool updatable;
    bool extended;
    const char* dir;
};

// The whole table as the product's documentation gives it; every other id is "empty".
constexpr TypeCase kTypes[] = {
    {0x42, "TQ85_", false, false, ".\\TQ85__"}, {0x43, "TQ82_", false, false, ".\\TQ82__"},
    {0x44, "TQ86_", false, false, ".\\TQ86__"}, {0x45, "TQ89_", false, false, ".\\TQ89__"},
    {0x4A, "TQ84_", false, false, ".\\TQ84__"}, {0x50, "TQ11_", false, false, ".\\TQ11__"},
    {0x51, "TQ11S", false, false, ".\\TQ11S_"}, {0x52, "TQ19_", false, false, ".\\TQ19__"},
    {0x53, "TQ424", true, false, ".\\TQ424_"},  {0x54, "TQ51_", false, false, ".\\TQ51__"},
    {0x55, "TQ51S", false, false, ".\\TQ51S_"}, {0x56, "TQ49_", true, false, ".\\TQ49__"},
    {0x57, "TQ424", true, false, ".\\TQ424_"},  {0x58, "TQ424", true, false, ".\\TQ424_"},
    {0x59, "TQ424", true, false, ".\\TQ424_"},  {0x5A, "TQ49_", true, false, ".\\TQ49__"},
    {0x5C, "TQ88_", false, false, ".\\TQ88__"}, {0x5D, "TQ88_", false, false, ".\\TQ88__"},
    {0x5E, "TQ48_", true, false, ".\\TQ48__"},  {0x5F, "TQ19A", false, false, ".\\TQ19A_"},
    {0x60, "TQ87_", false, false, ".\\TQ87__"}, {0x61, "TQ80_", false, false, ".\\TQ80__"},
    {0x62, "TQ18_", false, false, ".\\TQ18__"}, {0x63, "TQ40C", true, false, ".\\TQ40C_"},
    {0x64, "TQ40T", true, false, ".\\TQ40T_"},  {0x65, "TQ51A", false, false, ".\\TQ51A_"},
    {0x66, "TQ11A", false, false, ".\\TQ11A_"}, {0x67, "TQ724", true, true, ".\\TQ724_"},
    {0x68, "TQ724", true, true, ".\\TQ724_"},   {0x69, "TQ724", true, true, ".\\TQ724_"},
    {0x6A, "TQ724", true, true, ".\\TQ724_"},   {0x6B, "TQ49H", true, false, ".\\TQ49H_"},
    {0x6C, "TQ70_", true, true, ".\\TQ70__"},   {0x6D, "TQ49M", true, false, ".\\TQ49M_2"},
};

TEST(LookUpSlotType, EveryIdOfTheTableAndEmptyForAllOthers) {
    for (unsigned id = 0; id <= 0xFF; ++id) {
        SCOPED_TRACE(id);
        const SlotType found = LookUpSlotType(static_cast<uint8_t>(id));
        const auto row = std::find_if(std::begin(kTypes), std::end(kTypes), [id](const TypeCase& c) { return c.id == id; });
        if (row == std::end(kTypes)) {
            EXPECT_EQ(found.type, "empty");
            EXPECT_FALSE(found.updatable);
            EXPECT_FALSE(found.extended);
            EXPECT_EQ(found.directory, ".\\empty_");
            continue;
        }
        EXPECT_EQ(found.type, row->type);
        EXPECT_EQ(found.updatable, row->updatable);
        EXPECT_EQ(found.extended, row->extended);
        EXPECT_EQ(found.directory, row->dir);
    }
}

TEST(ProbeSlotModule, WithoutAPortTheSlotIsEmptyAndKeepsItsId) {
    uint8_t id = 0x5B;
    StepHarness h;
    StepContext ctx = h.Ctx();
    const SlotType found = ProbeSlotModule(ctx, 3, id);
    EXPECT_EQ(found.type, "empty");
    EXPECT_FALSE(found.updatable);
    EXPECT_EQ(id, 0x5B);
}

// ---- A scripted module in a slot ------------------------------------------------

// Answers the requests it knows (forward command and payload) and nothing
// else; a request may go unanswered its first few times.
class ScriptedSlot : public sim::SlotDevice {
public:
    ScriptedSlot& On(uint8_t command, Bytes payload, Bytes reply, int unansweredFirst = 0) {
        m_rules.push_back({command, std::move(payload), std::move(reply), unansweredFirst});
        return *this;
    }
    ScriptedSlot& On(uint8_t command, std::string_view payload, Bytes reply, int unansweredFirst = 0) {
        return On(command, Text(payload), std::move(reply), unansweredFirst);
    }

    sim::SlotAnswer Forward(uint8_t command, std::span<const uint8_t> payload, unsigned) override {
        std::lock_guard lock(m_mutex);
        const Bytes asked(payload.begin(), payload.end());
        m_asked.push_back(Cat({command}, asked));
        if (babble) return {Bytes(32, 0xFF)};
        for (Rule& rule : m_rules) {
            if (rule.command != command || rule.payload != asked) continue;
            if (rule.unanswered > 0) {
                --rule.unanswered;
                return {{}, false};
            }
            return {rule.reply};
        }
        return {{}, false};
    }

    bool babble = false;

    // How often the module was asked `payload` with `command`.
    int Asked(uint8_t command, std::string_view payload) const { return Asked(command, Text(payload)); }
    int Asked(uint8_t command, const Bytes& payload) const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count(m_asked.begin(), m_asked.end(), Cat({command}, payload)));
    }

private:
    struct Rule {
        uint8_t command;
        Bytes payload;
        Bytes reply;
        int unanswered;
    };
    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<Bytes> m_asked;
};

constexpr uint8_t P = 0x50;
constexpr uint8_t T = 0x54;

constexpr std::string_view kTypeQuery = ":0100000501f9";
constexpr std::string_view kRevisionQuery = ":0100000503f7";
constexpr std::string_view kSoftwareQuery = ":0100000502f8";
constexpr std::string_view kExtSoftwareQuery = ":050000090000000011e1";
constexpr std::string_view kBootConnect = ":02000002880173";
constexpr std::string_view kExtTypeQuery = ":050000090000000010E2";
const Bytes kSync{0x55, 0x55};
// Version requests by type id.
const Bytes kVersion1520{0x15, 0x20, 0x00};  // 0x53, 0x57..0x59, 0x63, 0x64: text from reply byte 0
const Bytes kVersion1511{0x15, 0x11, 0x00};  // 0x52: two numbers
const Bytes kVersion1402{0x14, 0x02};        // 0x67..0x6A, 0x6C: text from reply byte 1
const Bytes kVersion1403{0x14, 0x03};        // 0x6D: text from reply byte 1
const Bytes kVersion1404{0x14, 0x04};        // 0x5E: text from reply byte 2

Bytes Padded(std::string_view text, size_t length) {
    Bytes b = Text(text);
    b.resize(length, 'x');
    return b;
}

// Answers every request with more than enough bytes: with its relay spoiled
// (see SlotScanTest::spoiled) the slot reads as one that answers nothing,
// without the seconds a silent slot costs.
std::shared_ptr<ScriptedSlot> Babbler() {
    auto slot = std::make_shared<ScriptedSlot>();
    slot->babble = true;
    return slot;
}

// A module the probe finds by the legacy type query.
std::shared_ptr<ScriptedSlot> ProbedTq(std::string_view type) {
    auto slot = std::make_shared<ScriptedSlot>();
    slot->On(T, kSync, Text("UU")).On(P, kTypeQuery, Text(type));
    return slot;
}

// What one row of the slot panel shows after the scan.
struct Row {
    const char* type;
    const char* version;
    bool checkEnabled;
    bool checked;
    bool verLabelEnabled;
    bool listEnabled;
    Entries entries;  // as offered, in order; the first is selected
    const char* dir;
    const char* file;
    uint8_t id;
    uint8_t extended;
};

constexpr const char* kEarlier = "chosen before";

class SlotScanTest : public ::testing::Test {
protected:
    void TearDown() override {
        dlg.reset();
        if (line) line->Stop();
        ResetComMap();
    }

    void Serve(const sim::BaseUnitConfig& config) {
        unit = std::make_shared<sim::BaseUnitEmulator>(config);
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i]) unit->SetSlot(static_cast<unsigned>(i + 1), slots[i]);
        line = std::make_unique<sim::SerialSim>(unit);
        line->SetReplyFilter([this](Bytes& reply) {
            // A relayed reply ends with its slot number; a spoiled one names the next slot.
            std::lock_guard lock(spoilMutex);
            if (reply.size() < 2 || reply.back() < 1 || reply.back() > 9) return;
            int& left = spoiled[reply.back() - 1];
            if (left == 0) return;
            if (left > 0) --left;
            reply.back() = static_cast<uint8_t>(reply.back() % 9 + 1);
        });
        ASSERT_TRUE(line->Start());
        ResetComMap(true);
        MapComPort(1, line->SlavePath());
        dlg = std::make_unique<CTR02UpdateDlg>(wnd);
        dlg->SetProgramDirectoryOverride(programDir.empty() ? tree.Root() : programDir);
        wnd.Attach(*dlg);
        dlg->OnInitDialog();
        ASSERT_TRUE(wnd.Click(IDC_COM1));
        wnd.SetCheck(IDC_BASE_UNIT, true);
        BaseUnitTarget earlier = dlg->BaseUnit();
        for (SlotRow& row : earlier.rows) row.m_szSlotFile = kEarlier;
        dlg->SetBaseUnit(earlier);
    }

    void Connect() {
        wnd.sleeps.clear();
        ASSERT_TRUE(wnd.Click(IDC_CONNECT));
    }

    void ExpectRow(size_t i, const Row& r) {
        SCOPED_TRACE("slot " + std::to_string(i + 1));
        EXPECT_EQ(wnd.Text(kSlotTypeIds[i]), r.type);
        EXPECT_EQ(wnd.Text(kSlotVerLabelIds[i]), r.version);
        EXPECT_EQ(wnd.Enabled(kSlotCheckIds[i]), r.checkEnabled);
        EXPECT_EQ(wnd.Checked(kSlotCheckIds[i]), r.checked);
        EXPECT_EQ(wnd.Enabled(kSlotVerLabelIds[i]), r.verLabelEnabled);
        EXPECT_EQ(wnd.Enabled(kSlotVersionIds[i]), r.listEnabled);
        if (r.listEnabled || r.entries.empty()) {
            EXPECT_EQ(wnd.Entries(kSlotVersionIds[i]), r.entries);
            EXPECT_EQ(wnd.Selection(kSlotVersionIds[i]), r.entries.empty() ? -1 : 0);
        }
        const SlotRow& row = dlg->BaseUnit().rows[i];
        EXPECT_EQ(row.m_szSlotDir, r.dir);
        EXPECT_EQ(row.m_szSlotFile, r.file);
        EXPECT_EQ(row.id, r.id);
        EXPECT_EQ(row.variant, r.extended);
        EXPECT_EQ(row.state, SLOT_IDLE);
    }

    // The status line's texts from the start of the scan on.
    Entries ScanStatusTexts() const {
        const Entries& all = wnd.Control(IDC_STATUS).textHistory;
        auto start = std::find(all.begin(), all.end(), "search for modules in TQ13A ...");
        return Entries(start, all.end());
    }

    size_t Sleeps(unsigned ms) const { return static_cast<size_t>(std::count(wnd.sleeps.begin(), wnd.sleeps.end(), ms)); }

    bool LineHolds(const Bytes& frame) const {
        const Bytes received = line->Received();
        return std::search(received.begin(), received.end(), frame.begin(), frame.end()) != received.end();
    }

    TempTree tree;
    std::string programDir;  // empty: the tree's root
    std::array<std::shared_ptr<ScriptedSlot>, 9> slots{};
    // Per slot: how many of its relayed replies carry a wrong slot number (-1: all).
    std::mutex spoilMutex;
    std::array<int, 9> spoiled{};
    std::shared_ptr<sim::BaseUnitEmulator> unit;
    std::unique_ptr<sim::SerialSim> line;
    // The first row's version label at each change of the words beside the bar.
    class RecordingWindow : public FakeWindow {
    public:
        void SetProgressText(int id, const std::string& text) override {
            if (id == IDC_PROGRESS && text != Control(id).progressText)
                firstVersionAtProgressText.push_back(Text(kSlotVerLabelIds[0]));
            FakeWindow::SetProgressText(id, text);
        }
        std::vector<std::string> firstVersionAtProgressText;
    };
    RecordingWindow wnd;
    std::unique_ptr<CTR02UpdateDlg> dlg;
};

TEST_F(SlotScanTest, NineSlotUnitWithEveryKindOfRow) {
    // 1: known, updatable, three files.
    tree.MakeFile("TQ424_/a1.05");
    tree.MakeFile("TQ424_/A1.10");
    tree.MakeFile("TQ424_/a2.00");
    slots[0] = std::make_shared<ScriptedSlot>();
    slots[0]->On(P, kVersion1520, Padded("1.05", 17));
    // 2: known, not updatable: its version is still shown.
    slots[1] = std::make_shared<ScriptedSlot>();
    slots[1]->On(P, kVersion1511, Bytes{1, 5});
    // 3: unknown id; the module says TQ49M with revision 3. The folder was
    // copied from Windows in lower case.
    tree.MakeFile("tq49m_3/m1.00");
    slots[2] = ProbedTq("TQ49M");
    slots[2]->On(P, kRevisionQuery, Bytes{3}).On(P, kSoftwareQuery, Bytes{0x01, 0x07});
    // 4: unknown id; a module of another family, whose folder holds nothing.
    tree.MakeDir("PS02A_");
    slots[3] = std::make_shared<ScriptedSlot>();
    slots[3]->On(T, kSync, Text("UU"))
        .On(P, kTypeQuery, Text(":0100"))
        .On(T, kBootConnect, Text(".\r"))
        .On(T, kExtTypeQuery, Text("PS02A\r\n"))
        .On(T, kExtSoftwareQuery, Text("0210\r\n"));
    // 5: known, updatable, but no folder for it.
    slots[4] = std::make_shared<ScriptedSlot>();
    slots[4]->On(P, kVersion1404, Padded("xx2.00", 16));
    // 6: still starting: its version reaches the PC only at the third request
    // (the first two relays are spoiled).
    tree.MakeFile("TQ40C_/c1.00");
    slots[5] = std::make_shared<ScriptedSlot>();
    slots[5]->On(P, kVersion1520, Padded("1.20", 17));
    spoiled[5] = 2;
    // 7: TQ70, extended, in the folder with two underscores.
    tree.MakeFile("TQ70__/t1.00");
    slots[6] = std::make_shared<ScriptedSlot>();
    slots[6]->On(P, kVersion1402, Padded("x3.01", 16)).On(P, kVersion1403, Padded("x3.01", 16));
    // 8: a TQ49M the unit knows: its folder is that of revision 2.
    tree.MakeFile("TQ49M_2/n1.00");
    slots[7] = std::make_shared<ScriptedSlot>();
    slots[7]->On(P, kVersion1403, Padded("x1.09", 16));
    // 9: unknown id; a TQ module without a folder.
    slots[8] = ProbedTq("TQ11B");
    slots[8]->On(P, kSoftwareQuery, Bytes{0x02, 0x21});

    sim::BaseUnitConfig config;
    config.slotCount = 9;
    config.slotIds = {0x53, 0x52, 0x5B, 0x41, 0x5E, 0x63, 0x6C, 0x6D, 0x00};
    Serve(config);
    // Update and Exit are refused while the scan runs: they look it.
    int scanLooks = 0;
    std::vector<std::string> enabledDuringScan;
    wnd.escapeScript = [&](int) {
        if (wnd.Text(IDC_STATUS).rfind("search in TQ13B slot", 0) != 0) return false;
        ++scanLooks;
        for (int id : {IDC_UPDATE, IDC_EXIT, IDC_CONNECT})
            if (wnd.Enabled(id)) enabledDuringScan.push_back(std::to_string(id) + " at " + wnd.Text(IDC_STATUS));
        return false;
    };
    Connect();
    wnd.escapeScript = nullptr;
    EXPECT_GT(scanLooks, 0);
    EXPECT_EQ(enabledDuringScan, std::vector<std::string>{});
    EXPECT_TRUE(wnd.Enabled(IDC_EXIT));
    // Connect is disabled now, and its hint is gone with it.
    for (int id : {IDC_HINT1, IDC_HINT2, IDC_HINT3}) EXPECT_FALSE(wnd.Visible(id)) << id;

    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TQ13B   V2.22");
    ExpectRow(0, {"TQ424", "Ver.: 1.05", true, true, true, true, {"a2.00", "A1.10", "a1.05"}, ".\\TQ424_", "a2.00", 0x53, 0});
    ExpectRow(1, {"TQ19_", "Ver.: 1.05", false, false, false, false, {}, ".\\TQ19__", kEarlier, 0x52, 0});
    ExpectRow(2, {"TQ49M", "Ver.: 1.07", true, true, true, true, {"m1.00"}, ".\\TQ49M_3", "m1.00", 0x00, 0});
    ExpectRow(3, {"PS02A", "Ver.:02.10", true, true, true, true, {}, ".\\PS02A_", kEarlier, 0x00, 1});
    ExpectRow(4, {"TQ48_", "Ver.: 2.00", false, false, true, false, {}, ".\\TQ48__", kEarlier, 0x5E, 0});
    ExpectRow(5, {"TQ40C", "Ver.: 1.20", true, true, true, true, {"c1.00"}, ".\\TQ40C_", "c1.00", 0x63, 0});
    ExpectRow(6, {"TQ70_", "Ver.: 3.01", true, true, true, true, {"t1.00"}, ".\\TQ70__", "t1.00", 0x6C, 1});
    ExpectRow(7, {"TQ49M", "Ver.: 1.09", true, true, true, true, {"n1.00"}, ".\\TQ49M_2", "n1.00", 0x6D, 0});
    ExpectRow(8, {"TQ11B", "Ver.: 2.21", false, false, true, false, {}, ".\\TQ11B_", kEarlier, 0x00, 0});

    EXPECT_EQ(slots[5]->Asked(P, kVersion1520), 3);
    EXPECT_EQ(slots[0]->Asked(P, kVersion1520), 1) << "a version read ends at the first answer";
    EXPECT_EQ(ScanStatusTexts(), (Entries{"search for modules in TQ13A ...", "search in TQ13B slot 1",
                                          "search in TQ13B slot 2", "search in TQ13B slot 3",
                                          "search in TQ13B slot 4", "search in TQ13B slot 5",
                                          "search in TQ13B slot 6", "waiting for controller ...",
                                          "search in TQ13B slot 7", "search in TQ13B slot 8",
                                          "search in TQ13B slot 9", "search for modules ready"}));
    EXPECT_FALSE(wnd.Visible(IDC_STATUS));
    // Two sweeps of 100 steps of 5 ms; the probes pause 5 ms once (TQ) or three times.
    EXPECT_EQ(Sleeps(5), 200u + 1 + 3 + 1);
    EXPECT_EQ(wnd.GetProgressPos(IDC_PROGRESS), 100);

    // Probe of slot 3, byte for byte: sync (T, wait 30 ms), legacy type query
    // (P, reply 5, wait 1000 ms), revision (P, reply 1).
    EXPECT_TRUE(LineHolds(Cat({0x00, 0x03, 0x54, 0x04, 0x02, 0x00}, kSync)));
    EXPECT_TRUE(LineHolds(Cat({0x00, 0x03, 0x50, 0x0F, 0x05, 0x0A}, Text(kTypeQuery))));
    EXPECT_TRUE(LineHolds(Cat({0x00, 0x03, 0x50, 0x0F, 0x01, 0x0A}, Text(kRevisionQuery))));
    EXPECT_TRUE(LineHolds(Cat({0x00, 0x04, 0x54, 0x17, 0x07, 0x0A}, Text(kExtTypeQuery))));
    EXPECT_EQ(slots[2]->Asked(T, kBootConnect), 0) << "a TQ module is not asked the extended type";

    // Offered rows: Connect gives way to Update.
    EXPECT_FALSE(wnd.Enabled(IDC_CONNECT));
    EXPECT_TRUE(wnd.Enabled(IDC_UPDATE));
    EXPECT_EQ(wnd.focus, IDC_UPDATE);
    for (int id = IDC_COM1; id <= IDC_COM4; ++id) EXPECT_FALSE(wnd.Enabled(id)) << id;
    EXPECT_EQ(CurrentDirectory(), Canonical(tree.Root()));
    EXPECT_EQ(wnd.cursor, CursorShape::Arrow);
}

TEST_F(SlotScanTest, EightSlotUnitLeavesTheNinthRowAlone) {
    // 1: no module answers: neither the probe nor the version request.
    slots[0] = Babbler();
    spoiled[0] = -1;
    // 2: TQ724, extended.
    tree.MakeFile("TQ724_/x1.00");
    tree.MakeFile("TQ724_/x1.01");
    slots[1] = std::make_shared<ScriptedSlot>();
    slots[1]->On(P, kVersion1402, Padded("x1.30", 16)).On(P, kVersion1403, Padded("x1.30", 16));
    // 3: known, not updatable, no version request for its type.
    slots[2] = std::make_shared<ScriptedSlot>();
    // 4: unknown id, TQ49M of revision 1.
    tree.MakeFile("TQ49M_1/r1.00");
    slots[3] = ProbedTq("TQ49M");
    slots[3]->On(P, kRevisionQuery, Bytes{1}).On(P, kSoftwareQuery, Bytes{0x12, 0x05});
    // 5 to 7: TQ424 modules of the three other ids. 8: an id the unit does not
    // know, and no answer to the probe.
    tree.MakeFile("TQ424_/a1.00");
    for (size_t i = 4; i < 7; ++i) {
        slots[i] = std::make_shared<ScriptedSlot>();
        slots[i]->On(P, kVersion1520, Padded("1.0" + std::to_string(i), 17));
    }
    slots[7] = Babbler();
    spoiled[7] = -1;

    sim::BaseUnitConfig config;
    config.slotCount = 8;
    config.version = {2, 0x10, 0};
    config.slotIds = {0x00, 0x67, 0x42, 0x5B, 0x57, 0x58, 0x59, 0x99, 0x53};
    Serve(config);
    Connect();

    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TQ13A   V2.10");
    ExpectRow(0, {"empty", "Ver.: ?.??", false, false, false, false, {}, ".\\empty_", kEarlier, 0x00, 0});
    ExpectRow(1, {"TQ724", "Ver.: 1.30", true, true, true, true, {"x1.01", "x1.00"}, ".\\TQ724_", "x1.01", 0x67, 1});
    ExpectRow(2, {"TQ85_", "Ver.: n.a.", false, false, false, false, {}, ".\\TQ85__", kEarlier, 0x42, 0});
    ExpectRow(3, {"TQ49M", "Ver.:12.05", true, true, true, true, {"r1.00"}, ".\\TQ49M_1", "r1.00", 0x00, 0});
    ExpectRow(4, {"TQ424", "Ver.: 1.04", true, true, true, true, {"a1.00"}, ".\\TQ424_", "a1.00", 0x57, 0});
    ExpectRow(5, {"TQ424", "Ver.: 1.05", true, true, true, true, {"a1.00"}, ".\\TQ424_", "a1.00", 0x58, 0});
    ExpectRow(6, {"TQ424", "Ver.: 1.06", true, true, true, true, {"a1.00"}, ".\\TQ424_", "a1.00", 0x59, 0});
    // An id outside the version table keeps its "n.a." when the probe fails.
    ExpectRow(7, {"empty", "Ver.: n.a.", false, false, false, false, {}, ".\\empty_", kEarlier, 0x99, 0});
    // Row 9 is not the unit's: cleared by Connect and left so.
    ExpectRow(8, {"", "", false, false, false, false, {}, "", kEarlier, 0x53, 0});
    EXPECT_FALSE(wnd.Visible(IDC_SLOT9_TYPE));
    EXPECT_EQ(slots[7]->Asked(T, kBootConnect), 0) << "no answer to the type query: the probe ends";

    Entries expected{"search for modules in TQ13A ..."};
    for (int n = 1; n <= 8; ++n) expected.push_back("search in TQ13A slot " + std::to_string(n));
    expected.push_back("search for modules ready");
    EXPECT_EQ(ScanStatusTexts(), expected);
    EXPECT_EQ(Sleeps(5), 3u) << "no sweep; one pause in each of three probes";
    EXPECT_FALSE(wnd.Enabled(IDC_CONNECT));
    EXPECT_TRUE(wnd.Enabled(IDC_UPDATE));
}

TEST_F(SlotScanTest, NothingOfferedLeavesConnectAndUpdateAsTheyWere) {
    // A module whose folder is missing, and one whose folder is empty.
    slots[0] = std::make_shared<ScriptedSlot>();
    slots[0]->On(P, kVersion1520, Padded("1.00", 17));
    tree.MakeDir("TQ40T_");
    slots[1] = std::make_shared<ScriptedSlot>();
    slots[1]->On(P, kVersion1520, Padded("1.00", 17));
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    config.slotIds = {0x63, 0x64, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x00};
    Serve(config);
    Connect();

    EXPECT_TRUE(wnd.boxes.empty());
    ExpectRow(0, {"TQ40C", "Ver.: 1.00", false, false, true, false, {}, ".\\TQ40C_", kEarlier, 0x63, 0});
    ExpectRow(1, {"TQ40T", "Ver.: 1.00", true, true, true, true, {}, ".\\TQ40T_", kEarlier, 0x64, 0});
    EXPECT_TRUE(wnd.Enabled(IDC_CONNECT));
    EXPECT_FALSE(wnd.Enabled(IDC_UPDATE));
    EXPECT_EQ(CurrentDirectory(), Canonical(tree.Root()));
}

// The seconds of an "at most ... left" text beside the bar ("at most 34 s
// left", "at most 1 min 05 s left"); -1 for any other text.
int AtMostSeconds(const std::string& text) {
    int minutes = 0, seconds = 0, end = 0;
    if (std::sscanf(text.c_str(), "at most %d min %d s left%n", &minutes, &seconds, &end) == 2 &&
        static_cast<size_t>(end) == text.size())
        return minutes * 60 + seconds;
    end = 0;
    if (std::sscanf(text.c_str(), "at most %d s left%n", &seconds, &end) == 1 && static_cast<size_t>(end) == text.size())
        return seconds;
    return -1;
}

// An empty slot answers none of the probe's requests nor the version request
// after them: the time the wait can still last counts down beside the bar,
// the status stays the slot's, and the count goes when the wait is over.
// Escape cuts the half minute once the count has moved twice.
TEST_F(SlotScanTest, ProbeOfAnEmptySlotCountsDownItsTimeLeft) {
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    config.slotIds = {0x00, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x00};
    Serve(config);
    Entries statusWhileCounting;
    wnd.escapeScript = [&](int) {
        if (!wnd.Control(IDC_PROGRESS).progressText.empty()) statusWhileCounting.push_back(wnd.Text(IDC_STATUS));
        return wnd.Control(IDC_PROGRESS).progressTextHistory.size() >= 3;
    };
    Connect();
    wnd.escapeScript = nullptr;

    const Entries& shown = wnd.Control(IDC_PROGRESS).progressTextHistory;
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back(), "") << "cleared at the end of the probe";
    ASSERT_EQ(wnd.firstVersionAtProgressText.size(), shown.size());
    EXPECT_NE(wnd.firstVersionAtProgressText.back(), "Ver.: ?.??") << "cleared before the row shows what was found";
    std::vector<int> counts;
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        const int seconds = AtMostSeconds(shown[i]);
        ASSERT_GE(seconds, 0) << shown[i];
        counts.push_back(seconds);
    }
    EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend())) << "never rises";
    EXPECT_GT(counts.front(), counts.back());
    ASSERT_FALSE(statusWhileCounting.empty());
    EXPECT_EQ(std::count(statusWhileCounting.begin(), statusWhileCounting.end(), "search in TQ13A slot 1"),
              static_cast<std::ptrdiff_t>(statusWhileCounting.size()));
    ExpectRow(0, {"empty", "Ver.: ?.??", false, false, false, false, {}, ".\\empty_", kEarlier, 0x00, 0});
}

TEST_F(SlotScanTest, AProbedModuleNamingAFolderOutsideTheTreeIsNotOffered) {
    // The program directory lies one below the tree; the module names a
    // folder beside it.
    programDir = tree.Path("prog");
    tree.MakeDir("prog");
    tree.MakeFile("x__/f1.00");
    slots[0] = std::make_shared<ScriptedSlot>();
    slots[0]->On(T, kSync, Text("UU"))
        .On(P, kTypeQuery, Text(":0100"))
        .On(T, kBootConnect, Text(".\r"))
        .On(T, kExtTypeQuery, Text("..\\x_\r\n"))
        .On(T, kExtSoftwareQuery, Text("0210\r\n"));
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    config.slotIds = {0x41, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x00};
    Serve(config);
    Connect();

    EXPECT_EQ(wnd.Text(IDC_SLOT1_TYPE), "empty");
    EXPECT_FALSE(wnd.Enabled(IDC_SLOT1_CHECK));
    EXPECT_FALSE(wnd.Enabled(IDC_SLOT1_VERSION));
    EXPECT_EQ(dlg->BaseUnit().rows[0].id, 0x41);
}

}  // namespace

namespace {

// ---- Colours and choices of the slot panel, through the window interface ----

TEST(SlotPanel, LabelBackgroundFollowsTheSlotState) {
    FakeWindow wnd;
    CTR02UpdateDlg dlg(wnd);
    UpdateRun run;
    const ProgramPaths paths;
    StepContext ctx{nullptr, dlg, run, paths};
    BaseUnitTarget unit;
    struct Case {
        int state;
        std::optional<Rgb> colour;
    };
    const Case cases[] = {
        {SLOT_FAILED, Rgb{255, 0, 0}},      {SLOT_UPDATED, Rgb{0, 255, 0}}, {SLOT_SKIPPED, Rgb{192, 192, 192}},
        {SLOT_IDLE, Rgb{192, 192, 192}},    {SLOT_BUSY, Rgb{0, 255, 255}},  {SLOT_NOT_STARTED, Rgb{192, 192, 192}},
        {SLOT_ABORTED, Rgb{255, 0, 0}},     {SLOT_UNVERIFIED, Rgb{0, 255, 0}},
        {SLOT_DECLINED, Rgb{192, 192, 192}}, {99, std::nullopt},           {-1, std::nullopt},
    };
    for (size_t i = 0; i < 9; ++i) {
        for (const Case& c : cases) {
            SCOPED_TRACE("slot " + std::to_string(i + 1) + ", state " + std::to_string(c.state));
            unit.rows[i].state = c.state;
            unit.rows[i].m_strSlotType = "TQ424";
            ResetSlotRow(ctx, unit, static_cast<int>(i), false);
            EXPECT_EQ(wnd.Control(kSlotTypeIds[i]).background, c.colour);
            EXPECT_EQ(wnd.Text(kSlotTypeIds[i]), "TQ424") << "the text is kept";
        }
    }
    // Only the type labels are coloured.
    for (SlotRow& row : unit.rows) row.state = SLOT_FAILED;
    dlg.SetBaseUnit(unit);
    for (int id : {IDC_SLOT1_VERLABEL, IDC_STATUS, IDC_DEVICE}) EXPECT_FALSE(dlg.ControlTextBackground(id)) << id;
}

TEST(SlotPanel, EveryVersionListTheNinthIncludedRecordsTheChosenFile) {
    FakeWindow wnd;
    CTR02UpdateDlg dlg(wnd);
    wnd.Attach(dlg);
    BaseUnitTarget unit;
    for (SlotRow& row : unit.rows) row.m_szSlotFile = "b2.00";
    dlg.SetBaseUnit(unit);
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i + 1));
        const int list = kSlotVersionIds[i];
        wnd.AddListEntry(list, "b2.00");
        wnd.AddListEntry(list, std::string(300, 'a'));
        wnd.SetListSelection(list, 0);
        wnd.EnableControl(list, true);
        wnd.ShowControl(list, true);
        ASSERT_TRUE(wnd.ChooseListEntry(list, 1));
        EXPECT_EQ(dlg.BaseUnit().rows[i].m_szSlotFile, std::string(259, 'a')) << "at most 259 characters";
        for (size_t later = i + 1; later < 9; ++later)
            EXPECT_EQ(dlg.BaseUnit().rows[later].m_szSlotFile, "b2.00") << later;
    }
}

}  // namespace

namespace {

// ---- Against the emulated slot modules ------------------------------------------

sim::SlotModuleConfig Module(uint8_t typeId, std::array<uint8_t, 2> software) {
    std::optional<sim::SlotModuleConfig> module = sim::SlotModuleOf(typeId);
    EXPECT_TRUE(module.has_value()) << int{typeId};
    sim::SlotModuleConfig config = module.value_or(sim::SlotModuleConfig{});
    config.software = software;
    return config;
}

TEST_F(SlotScanTest, NineEmulatedModulesOfEveryKind) {
    tree.MakeFile("TQ424_/a1.05");
    tree.MakeFile("TQ424_/A1.10");
    tree.MakeFile("TQ49M_3/m1.00");
    tree.MakeFile("tq70__/t1.00");
    tree.MakeFile("TQ40C_/c1.00");
    tree.MakeFile("TQ724_/x1.00");
    tree.MakeFile("TQ49M_2/n1.00");

    sim::BaseUnitConfig config;
    config.slotCount = 9;
    config.version = {2, 0x30, 0};
    config.Seat(1, Module(0x53, {0x01, 0x05}));                   // known, updatable
    config.Seat(2, Module(0x52, {0x02, 0x21}));                   // known, shown only
    sim::SlotModuleConfig tq49m = Module(0x6D, {0x01, 0x07});
    tq49m.hardwareRevision = 3;
    config.Seat(3, tq49m, /*probeOnly=*/true);                    // found by the probe, revision 3
    config.Seat(4, Module(0x6C, {0x03, 0x01}), /*probeOnly=*/true);  // found by the probe, extended
    config.Seat(5, Module(0x5E, {0x02, 0x00}));                   // no folder
    config.Seat(6, Module(0x63, {0x01, 0x20}));                   // version at the third read
    spoiled[5] = 2;
    config.Seat(7, Module(0x67, {0x01, 0x30}));                   // known, extended
    config.Seat(8, Module(0x6D, {0x01, 0x09}));                   // known TQ49M: revision 2's folder
    config.Seat(9, Module(0x42, {0x01, 0x00}));                   // no version request
    Serve(config);
    Connect();

    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TQ13B   V2.30");
    ExpectRow(0, {"TQ424", "Ver.: 1.05", true, true, true, true, {"A1.10", "a1.05"}, ".\\TQ424_", "A1.10", 0x53, 0});
    ExpectRow(1, {"TQ19_", "Ver.: 2.21", false, false, false, false, {}, ".\\TQ19__", kEarlier, 0x52, 0});
    ExpectRow(2, {"TQ49M", "Ver.: 1.07", true, true, true, true, {"m1.00"}, ".\\TQ49M_3", "m1.00", 0x00, 0});
    ExpectRow(3, {"TQ70_", "Ver.:03.01", true, true, true, true, {"t1.00"}, ".\\TQ70__", "t1.00", 0x00, 1});
    ExpectRow(4, {"TQ48_", "Ver.: 2.00", false, false, true, false, {}, ".\\TQ48__", kEarlier, 0x5E, 0});
    ExpectRow(5, {"TQ40C", "Ver.: 1.20", true, true, true, true, {"c1.00"}, ".\\TQ40C_", "c1.00", 0x63, 0});
    ExpectRow(6, {"TQ724", "Ver.: 1.30", true, true, true, true, {"x1.00"}, ".\\TQ724_", "x1.00", 0x67, 1});
    ExpectRow(7, {"TQ49M", "Ver.: 1.09", true, true, true, true, {"n1.00"}, ".\\TQ49M_2", "n1.00", 0x6D, 0});
    ExpectRow(8, {"TQ85_", "Ver.: n.a.", false, false, false, false, {}, ".\\TQ85__", kEarlier, 0x42, 0});

    EXPECT_EQ(line->Locked([&] { return unit->Module(6)->VersionReads(); }), 3u);
    EXPECT_EQ(Sleeps(5), 200u + 1 + 3);
    const Entries status = ScanStatusTexts();
    EXPECT_EQ(std::count(status.begin(), status.end(), "waiting for controller ..."), 1);
    EXPECT_EQ(status.back(), "search for modules ready");
    EXPECT_FALSE(wnd.Enabled(IDC_CONNECT));
    EXPECT_TRUE(wnd.Enabled(IDC_UPDATE));
}

}  // namespace
