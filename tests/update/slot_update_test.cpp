// The slot branch of Update against an emulated base unit with slot modules,
// over the real serial layer on a pseudo-terminal: the flash images the slot
// modules are left with, what goes over the line, every failure with its box
// and the slot's state, and the run over several slots. The dialog members the
// slot scan would fill are set directly. Pauses run in virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/base_unit_emulator.h"
#include "sim/serial_sim.h"
#include "sim/slot_module.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"
#include "tests/update/hex_image.h"

namespace {

using namespace std::chrono_literals;

const char* const kSuccess =
    "The module was sucessfully updated.\nPlease remove the connection\nto your PC. Also remove\nthe power supply from "
    "the module\nfor 10 seconds.";
const char* const kFailure =
    "Could not update all the modules !\nCorrect function of modules, where the backcolor \nof the updatestate is red, "
    "is no longer guaranteed !\nTry again to update, or contact your local dealer !";
const char* const kAnother = "Do you wish to update another TQxx ... ?";
const char* const kNoneUpdated = "No module was updated.";
const char* const kOlder =
    "The selected software version is older\nthan the one already programmed to the controller flash.\n Do you whish "
    "to overwrite the newer version ?";
const char* const kSame =
    "This software version is already\nprogrammed to the controller flash.\nDo you want to overwrite it ?";

// Files below `dir` that this process holds open.
std::vector<std::string> OpenFilesBelow(const std::string& dir) {
    std::vector<std::string> open;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.rfind(dir + "/", 0) == 0) open.push_back(target);
    }
    return open;
}

// One row of the slot panel as the scan leaves it, and the module behind it.
struct SlotSpec {
    std::optional<sim::SlotModuleConfig> module;  // nullopt: empty slot
    uint8_t id = 0;
    std::string type;                              // m_strSlotType
    std::string version;                           // m_strSlotVersion
    bool extended = false;                         // variant 1
    bool ticked = false;
    std::string dir;   // m_szSlotDir without its ".\\"
    bool dirOnDisk = true;  // false: the folder is missing, the file lies in the program directory
    std::string file;  // m_szSlotFile
    std::optional<std::string> text;  // the data file's contents (nullopt: no file)
};

DataFileSpec Records(const std::string& type, uint16_t start, unsigned count, unsigned size, unsigned skippedEvery = 5) {
    DataFileSpec spec;
    spec.type = type;
    spec.line2 = "2";
    spec.line3 = ";";
    spec.records = SequentialRecords(start, count, size, count + start);
    spec.skippedEvery = skippedEvery;
    return spec;
}

// A standard TQ424 at version 1.00, offered TQ424_1.05.
SlotSpec Tq424(const std::string& text) {
    SlotSpec slot;
    slot.module = sim::SlotModuleOf(0x53);
    slot.module->software = {0x01, 0x00};
    slot.module->boot.newSoftware = {0x01, 0x05};
    slot.module->eraseTime = 300ms;
    slot.id = 0x53;
    slot.type = "TQ424";
    slot.version = "Ver.: 1.00";
    slot.ticked = true;
    slot.dir = "TQ424_";
    slot.file = "TQ424_1.05";
    slot.text = text;
    return slot;
}

// An extended TQ70 at version 1.00, offered TQ70_1.07.
SlotSpec Tq70(const std::string& text) {
    SlotSpec slot;
    slot.module = sim::SlotModuleOf(0x6C);
    slot.module->software = {0x01, 0x00};
    slot.module->boot.newSoftware = {0x01, 0x07};
    slot.module->eraseTime = 300ms;
    slot.id = 0x6C;
    slot.type = "TQ70_";
    slot.version = "Ver.: 1.00";
    slot.extended = true;
    slot.ticked = true;
    slot.dir = "TQ70__";
    slot.file = "TQ70_1.07";
    slot.text = text;
    return slot;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// 00, slot, command, n + 2, r, wait / 100, payload.
std::string Frame(uint8_t slot, char command, unsigned r, unsigned waitMs, const std::string& payload) {
    std::string frame = {'\0', static_cast<char>(slot), command, static_cast<char>(payload.size() + 2),
                         static_cast<char>(r), static_cast<char>(waitMs / 100)};
    return frame + payload;
}
const std::string kDeselect("\x00\x00\xA1\x00", 4);

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

class SlotUpdateTest : public ::testing::Test {
protected:
    void TearDown() override {
        m_dlg.reset();
        if (m_line) m_line->Stop();
        ResetComMap();
    }

    // The base unit (a TQ13A) with the modules seated, the dialog with the
    // port open and the panel as the scan leaves it.
    void Start(std::vector<SlotSpec> slots, sim::BaseUnitConfig unit = {}) {
        unit.slotCount = 8;
        slots.resize(8);
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].module) unit.Seat(static_cast<unsigned>(i + 1), *slots[i].module);
        }
        m_unit = std::make_shared<sim::BaseUnitEmulator>(unit);
        m_line = std::make_unique<sim::SerialSim>(m_unit);
        ASSERT_TRUE(m_line->Start());
        m_line->SetReplyFilter([this](std::vector<uint8_t>& bytes) {
            // Replaces the slot byte of one relayed reply: that request fails at once.
            if (++m_transmissions == m_wrongSlotAt && !bytes.empty()) bytes.back() = 0x0F;
            if (m_garble && !bytes.empty() && m_garble(bytes)) bytes.back() = 0x0F;
        });
        ResetComMap(true);
        MapComPort(1, m_line->SlavePath());
        m_dlg = std::make_unique<CTR02UpdateDlg>(m_wnd);
        m_wnd.Attach(*m_dlg);
        {
            ComPortHandle opened;
            ASSERT_TRUE(OpenComPort(1, opened));
            m_dlg->AdoptPort(std::move(opened), 0);
        }

        for (const SlotSpec& slot : slots) {
            if (!slot.module) continue;
            if (slot.dirOnDisk) m_tree.MakeDir(slot.dir);
            if (slot.text) m_tree.MakeFile((slot.dirOnDisk ? slot.dir + "/" : "") + slot.file, *slot.text);
        }
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_dlg->SetProgramDirectory();
        ASSERT_TRUE(m_dlg->ChangeToProgramDirectory());

        m_wnd.SetCheck(IDC_BASE_UNIT, true);
        m_wnd.EnableControl(IDC_BASE_UNIT, false);
        BaseUnitTarget scanned;
        scanned.m_nSlotCount = 8;
        scanned.m_baseVersion = unit.version;
        for (size_t i = 0; i < slots.size(); ++i) {
            const SlotSpec& slot = slots[i];
            SlotRow& row = scanned.rows[i];
            row.id = slot.id;
            row.variant = slot.extended ? 1 : 0;
            row.m_strSlotType = slot.module ? slot.type : "empty";
            row.m_strSlotVersion = slot.module ? slot.version : "Ver.: ?.??";
            row.m_szSlotDir = ".\\" + (slot.module ? slot.dir : std::string("empty_"));
            row.m_szSlotFile = slot.file;
            row.state = SLOT_IDLE;
            m_wnd.SetCheck(kSlotCheckIds[i], slot.ticked);
        }
        m_dlg->SetBaseUnit(scanned);
        m_wnd.EnableControl(IDC_UPDATE, true);
        m_wnd.EnableControl(IDC_CONNECT, false);
        m_line->ClearLog();
        m_slots = slots;
    }

    // Clicks Update, answering Yes to "update another" unless told otherwise;
    // each box is kept with the slot states at the moment it came up.
    void Update(std::vector<BoxAnswer> answers = {BoxAnswer::Yes}) {
        m_wnd.answers.assign(answers.begin(), answers.end());
        m_wnd.onBox = [this](const FakeBox&) {
            m_statesAtBox.push_back(States());
            std::vector<std::optional<Rgb>> labels;
            for (int i = 0; i < 8; ++i) labels.push_back(m_wnd.Control(kSlotTypeIds[i]).background);
            m_labelsAtBox.push_back(labels);
        };
        m_wnd.onDispatch = [this] {
            if (m_wnd.Enabled(IDC_EXIT) || m_wnd.Enabled(IDC_UPDATE)) m_controlsEnabledDuringRun = true;
        };
        m_readBackAt.reset();
        m_wnd.onReadBack = [this] {
            if (m_readBackAt) return;  // the line is painted again and again
            m_readBackAt = m_line->Received().size();
            for (unsigned slot = 1; slot <= 8; ++slot) {
                if (!m_slots[slot - 1].module) continue;
                m_versionReadsBeforeReadBack[slot - 1] =
                    m_line->Locked([&] { return m_unit->Module(slot)->VersionReads(); });
            }
        };
        ASSERT_TRUE(m_wnd.Click(IDC_UPDATE));
        m_wnd.onReadBack = nullptr;
        m_wnd.onDispatch = nullptr;
        m_wnd.onBox = nullptr;
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const FakeBox& box : m_wnd.boxes) texts.push_back(box.text);
        return texts;
    }
    std::vector<int> States() const {
        std::vector<int> states;
        for (size_t i = 0; i < 8; ++i) states.push_back(m_dlg->BaseUnit().rows[i].state);
        return states;
    }
    // What the run sent before it read the updated slots back (the whole
    // line when it read none), and the read-back itself.
    std::string Line() const {
        const std::string line = Hex(m_line->Received());
        return m_readBackAt ? line.substr(0, *m_readBackAt) : line;
    }
    std::string ReadBackLine() const {
        const std::string line = Hex(m_line->Received());
        return m_readBackAt ? line.substr(*m_readBackAt) : std::string();
    }
    std::vector<uint8_t> Flash(unsigned slot) {
        return m_line->Locked([&] { return m_unit->Module(slot)->Flash(); });
    }
    unsigned Restarts(unsigned slot) {
        return m_line->Locked([&] { return m_unit->Module(slot)->Restarts(); });
    }
    size_t Requests(unsigned slot) {
        return m_line->Locked([&] { return m_unit->Module(slot)->Requests().size(); });
    }
    void ExpectImage(unsigned slot, const std::string& fileText) {
        const auto decoded = DecodeWithSrecCat(RecordsForDecoder(fileText), 0x10000, m_tree.Root());
        ASSERT_TRUE(decoded.has_value()) << "srec_cat could not decode the records";
        const std::vector<uint8_t> flash = Flash(slot);
        ASSERT_EQ(flash.size(), decoded->size());
        EXPECT_TRUE(flash == *decoded) << "slot " << slot << ": first difference at 0x" << std::hex
                                       << (std::mismatch(flash.begin(), flash.end(), decoded->begin()).first -
                                           flash.begin());
    }
    // The end step ran: a new Connect is needed, nothing stays open.
    void ExpectEndStep() {
        EXPECT_FALSE(m_wnd.Enabled(IDC_UPDATE));
        EXPECT_TRUE(m_wnd.Enabled(IDC_EXIT));
        EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
        EXPECT_TRUE(m_wnd.Enabled(IDC_BASE_UNIT));
        EXPECT_FALSE(m_wnd.Visible(IDC_STATUS));
        EXPECT_EQ(CurrentDirectory(), Canonical(m_tree.Root()));
        EXPECT_TRUE(OpenFilesBelow(Canonical(m_tree.Root())).empty()) << "the data files are closed";
        EXPECT_EQ(m_wnd.cursor, CursorShape::Arrow);
        EXPECT_FALSE(m_controlsEnabledDuringRun);
    }

    // Keeps the highest position the progress bar was given.
    class ProgressWindow : public FakeWindow {
    public:
        void SetProgressPos(int id, int pos) override {
            if (id == IDC_PROGRESS) highestProgress = std::max(highestProgress, pos);
            FakeWindow::SetProgressPos(id, pos);
        }
        // The status line announces the read-back of the updated slots.
        void SetText(int id, const std::string& text) override {
            if (id == IDC_STATUS && text == "reading the updated slots again..." && onReadBack) onReadBack();
            FakeWindow::SetText(id, text);
        }
        // The boxes shown by the time of each change of the words beside the bar.
        void SetProgressText(int id, const std::string& text) override {
            if (id == IDC_PROGRESS && text != Control(id).progressText) boxesAtProgressText.push_back(boxes.size());
            FakeWindow::SetProgressText(id, text);
        }
        int highestProgress = 0;
        std::function<void()> onReadBack;
        std::vector<size_t> boxesAtProgressText;
    };

    TempTree m_tree;
    ProgressWindow m_wnd;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
    std::shared_ptr<sim::BaseUnitEmulator> m_unit;
    std::unique_ptr<sim::SerialSim> m_line;
    std::vector<SlotSpec> m_slots;
    std::atomic<int> m_transmissions{0};
    int m_wrongSlotAt = 0;  // the n-th reply of the unit comes back with a wrong slot byte
    // Replies for which it answers true come back with a wrong slot byte (set before Start).
    std::function<bool(const std::vector<uint8_t>&)> m_garble;
    std::vector<std::vector<int>> m_statesAtBox;
    std::vector<std::vector<std::optional<Rgb>>> m_labelsAtBox;
    bool m_controlsEnabledDuringRun = false;
    // Where the read-back of the last Update began on the line, and each
    // module's version reads up to then.
    std::optional<size_t> m_readBackAt;
    std::array<unsigned, 8> m_versionReadsBeforeReadBack{};
};

// ---- The run over several slots ----------------------------------------------------

TEST_F(SlotUpdateTest, ThreeTickedSlotsOneFailingAtTheBootSwitch) {
    const std::string standard = DataFileText(Records("TQ424", 0x0000, 40, 16));
    // Records of 16 bytes from 0x0008: every fourth one crosses a page.
    const std::string extended = DataFileText(Records("TQ70_", 0x0008, 40, 16));
    SlotSpec unticked = Tq424(standard);
    unticked.ticked = false;
    SlotSpec refusing = Tq424(standard);
    sim::BaseUnitConfig unit;
    unit.relayedSlotByte[1] = 0x07;  // slot 2's replies come back naming slot 7
    Start({unticked, refusing, Tq424(standard), Tq70(extended)}, unit);

    Update();

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Switch to bootloader failed ... !\nError Code: 26", kFailure,
                                                    kAnother}));
    EXPECT_EQ(m_wnd.boxes[0].caption, "Error message");
    // The box of slot 2 comes up while slot 2 is busy, after slot 1 was skipped.
    ASSERT_FALSE(m_statesAtBox.empty());
    EXPECT_EQ(m_statesAtBox[0], (std::vector<int>{SLOT_SKIPPED, SLOT_BUSY, SLOT_IDLE, SLOT_IDLE, SLOT_IDLE,
                                                  SLOT_IDLE, SLOT_IDLE, SLOT_IDLE}));
    EXPECT_EQ(m_labelsAtBox[0][1], (Rgb{0, 255, 255})) << "cyan while busy";
    EXPECT_EQ(States(), (std::vector<int>{2, 0, 1, 1, 2, 2, 2, 2}));
    // The labels show the outcome: grey, red, green, green.
    const Rgb grey{192, 192, 192}, red{255, 0, 0}, green{0, 255, 0};
    EXPECT_EQ(m_wnd.Control(kSlotTypeIds[0]).background, grey);
    EXPECT_EQ(m_wnd.Control(kSlotTypeIds[1]).background, red);
    EXPECT_EQ(m_wnd.Control(kSlotTypeIds[2]).background, green);
    EXPECT_EQ(m_wnd.Control(kSlotTypeIds[3]).background, green);
    EXPECT_EQ(m_wnd.Text(kSlotTypeIds[1]), "TQ424");

    ExpectImage(3, standard);
    ExpectImage(4, extended);
    EXPECT_EQ(Restarts(3), 1u);
    EXPECT_EQ(Restarts(4), 1u);
    EXPECT_EQ(Requests(1), 0u) << "nothing reaches an unticked slot";
    EXPECT_EQ(Restarts(2), 0u);

    const std::string line = Line();
    // Slot 2: only the first boot-switch request, then nothing more, not even the deselect.
    EXPECT_EQ(Count(line, Frame(2, 'P', 1, 1000, "\x15\x01\x01")), 1u);
    EXPECT_EQ(Count(line, Frame(2, 'Q', 1, 8000, std::string("\x15\xEF\x00", 3))), 0u);
    // Slot 4 is erased through its own request with T; slot 3 with Q.
    EXPECT_NE(line.find(Frame(4, 'T', 3, 13000, ":0300000480000079")), std::string::npos);
    EXPECT_NE(line.find(Frame(3, 'Q', 1, 13000, ":021000030100ea")), std::string::npos);
    // Every slot that was programmed is deselected afterwards.
    EXPECT_EQ(Count(line, kDeselect), 2u);
    EXPECT_EQ(line.substr(line.size() - 4), kDeselect);
    // Two boot switches waited 5 s each, in virtual time.
    EXPECT_EQ(std::count(m_wnd.sleeps.begin(), m_wnd.sleeps.end(), 5000u), 2);
    EXPECT_FALSE(m_wnd.ended);
    ExpectEndStep();
}

// A run in which no slot was updated is no success; with no slot red it is no
// failure either: the box names the slot that could not start.
TEST_F(SlotUpdateTest, EverySlotSkippedOrRefusedEndsWithoutEitherBox) {
    const std::string standard = DataFileText(Records("TQ424", 0x0000, 4, 16));
    SlotSpec missing = Tq424(standard);
    missing.file = "TQ424_1.06";
    missing.text.reset();
    SlotSpec unticked = Tq424(standard);
    unticked.ticked = false;
    Start({missing, unticked});
    Update({BoxAnswer::No});  // and the program ends

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Could not open data file TQ424_1.06 !\nError Code: 40",
                                                    std::string(kNoneUpdated) + "\n\nNot updated: slot 1 (not started)",
                                                    kAnother}));
    EXPECT_EQ(States(), (std::vector<int>{3, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(Line(), "");
    EXPECT_TRUE(m_wnd.ended);
}

// ---- One slot: every way it ends -----------------------------------------------------

struct RowCase {
    const char* name;
    std::function<void(SlotSpec&, sim::BaseUnitConfig&, int& wrongSlotAt)> setup;
    std::vector<BoxAnswer> answers;        // version questions, then "update another"
    std::vector<std::string> slotBoxes;    // the boxes of the slot, in order
    int state;
    bool deselected;                       // SelectSlot 0 sent after the slot
    bool programmed;                       // the module took the whole image and restarted
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

const std::string kStandardFile = DataFileText(Records("TQ424", 0x0100, 3, 16, 0));

class SlotRowTest : public SlotUpdateTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(SlotRowTest, BoxesStateAndLine) {
    const RowCase& c = GetParam();
    SlotSpec slot = Tq424(kStandardFile);
    sim::BaseUnitConfig unit;
    c.setup(slot, unit, m_wrongSlotAt);
    Start({slot}, unit);
    std::vector<BoxAnswer> answers = c.answers;
    answers.push_back(BoxAnswer::Yes);
    Update(answers);

    std::vector<std::string> expected = c.slotBoxes;
    // Only a slot that was updated earns the success box, only a red one the
    // failure box; a grey one is named.
    if (c.state == SLOT_UPDATED) {
        expected.push_back(kSuccess);
    } else if (c.state == SLOT_FAILED || c.state == SLOT_ABORTED) {
        expected.push_back(kFailure);
    } else if (c.state == SLOT_DECLINED || c.state == SLOT_NOT_STARTED) {
        expected.push_back(std::string(kNoneUpdated) + "\n\nNot updated: slot 1 (" + SlotStateName(c.state) + ")");
    } else {
        expected.push_back(kNoneUpdated);
    }
    expected.push_back(kAnother);
    EXPECT_EQ(BoxTexts(), expected);
    EXPECT_EQ(States()[0], c.state);
    const std::string line = Line();
    EXPECT_EQ(Count(line, kDeselect), c.deselected ? 1u : 0u);
    if ((c.state == SLOT_SKIPPED || c.state == SLOT_DECLINED || c.state == SLOT_NOT_STARTED) && !c.deselected) {
        EXPECT_EQ(line, "") << "nothing is sent to the slot";
    }
    if (c.programmed) {
        EXPECT_EQ(Restarts(1), 1u);
        if (slot.text) ExpectImage(1, *slot.text);
    } else {
        EXPECT_EQ(Restarts(1), 0u);
    }
    ExpectEndStep();
}

void NoChange(SlotSpec&, sim::BaseUnitConfig&, int&) {}

INSTANTIATE_TEST_SUITE_P(
    Rows, SlotRowTest,
    ::testing::Values(
        RowCase{"Updated", NoChange, {}, {}, SLOT_UPDATED, true, true},
        RowCase{"NotTicked", [](SlotSpec& s, auto&, int&) { s.ticked = false; }, {}, {}, SLOT_SKIPPED, false, false},
        RowCase{"OlderFileDeclined", [](SlotSpec& s, auto&, int&) { s.version = "Ver.: 1.10"; }, {BoxAnswer::No},
                {kOlder}, SLOT_DECLINED, false, false},
        RowCase{"OlderFileAccepted", [](SlotSpec& s, auto&, int&) { s.version = "Ver.: 1.10"; }, {BoxAnswer::Yes},
                {kOlder}, SLOT_UPDATED, true, true},
        RowCase{"SameVersionDeclined", [](SlotSpec& s, auto&, int&) { s.version = "Ver.: 1.05"; }, {BoxAnswer::No},
                {kSame}, SLOT_DECLINED, false, false},
        // Unsigned: a version that reads as negative is above every file.
        RowCase{"NegativeVersionCountsAsNewer", [](SlotSpec& s, auto&, int&) { s.version = "Ver.: ?.-9"; },
                {BoxAnswer::No}, {kOlder}, SLOT_DECLINED, false, false},
        RowCase{"FileMissing", [](SlotSpec& s, auto&, int&) { s.text.reset(); }, {},
                {"Could not open data file TQ424_1.05 !\nError Code: 40"}, SLOT_NOT_STARTED, false, false},
        // A file of that name outside the slot's folder is not taken.
        RowCase{"FolderMissing", [](SlotSpec& s, auto&, int&) { s.dirOnDisk = false; }, {},
                {"Could not open data file TQ424_1.05 !\nError Code: 40"}, SLOT_NOT_STARTED, false, false},
        RowCase{"HeaderCut", [](SlotSpec& s, auto&, int&) { s.text = "TQ424\n2\n"; }, {},
                {"Unexpected end of data file TQ424_1.05 !\nError Code: 41"}, SLOT_NOT_STARTED, false, false},
        RowCase{"OtherModuleType", [](SlotSpec& s, auto&, int&) { s.text = "TQ48_\n2\n;\n:00000001FF\n"; }, {},
                {"Data file not for this module type !\nError Code: 42"}, SLOT_NOT_STARTED, false, false},
        RowCase{"BootSwitchFails", [](SlotSpec&, sim::BaseUnitConfig& u, int&) { u.relayedSlotByte[0] = 0x02; }, {},
                {"Switch to bootloader failed ... !\nError Code: 26"}, SLOT_FAILED, false, false},
        RowCase{"BootLoaderDoesNotAnswer", [](SlotSpec&, auto&, int& at) { at = 3; }, {},
                {"Connect to bootloader failed ... !\nError Code: 27"}, SLOT_FAILED, false, false},
        RowCase{"EraseRefused", [](SlotSpec& s, auto&, int&) { s.module->boot.eraseLetter = 'P'; }, {},
                {"Could not erase block in flash !\n Error Code: 102", "Could not erase flash !\nError Code: 50"},
                SLOT_FAILED, false, false},
        RowCase{"EraseAnsweredByAnotherSlot", [](SlotSpec&, auto&, int& at) { at = 4; }, {},
                {"Unknown return code !\nError Code: 104", "Could not erase flash !\nError Code: 50"}, SLOT_FAILED,
                false, false},
        RowCase{"NoEndRecord",
                [](SlotSpec& s, auto&, int&) {
                    DataFileSpec spec = Records("TQ424", 0x0100, 3, 16, 0);
                    spec.endRecord = false;
                    s.text = DataFileText(spec);
                },
                {}, {"Unexpected end of data file TQ424_1.05 !\nError Code: 41"}, SLOT_NOT_STARTED, false, false},
        RowCase{"RecordUnanswered", [](SlotSpec&, auto&, int& at) { at = 6; }, {},
                {"Time out while controller flash programming !\nError Code: 61"}, SLOT_FAILED, true, false},
        RowCase{"RecordLetterC",
                [](SlotSpec& s, auto&, int&) {
                    s.module->boot.letterAtRecord = 2;
                    s.module->boot.letter = 'C';
                },
                {}, {"Programming checksum error !\nError Code: 201"}, SLOT_FAILED, true, false},
        RowCase{"RecordLetterA",
                [](SlotSpec& s, auto&, int&) {
                    s.module->boot.letterAtRecord = 1;
                    s.module->boot.letter = 'A';
                },
                {}, {"Programming address error !\n Error Code: 203"}, SLOT_FAILED, true, false},
        RowCase{"RecordLetterP", [](SlotSpec& s, auto&, int&) { s.module->boot.failPages = {4}; }, {},
                {"Could not programm byte to flash !\nError Code: 202"}, SLOT_FAILED, true, false},
        RowCase{"RecordOtherLetter",
                [](SlotSpec& s, auto&, int&) {
                    s.module->boot.letterAtRecord = 3;
                    s.module->boot.letter = 'x';
                },
                {}, {"Unknown return code !\n Error Code: 204"}, SLOT_FAILED, true, false},
        // The fourth reply after the erase is the one to the end record: only the slot byte.
        RowCase{"EndRecordNotDelivered", [](SlotSpec&, auto&, int& at) { at = 8; }, {},
                {"Could not send EOF to controller !\nError Code: 60"}, SLOT_FAILED, true, true},
        // Nothing was due and nothing was done: no evidence of an update.
        RowCase{"FileVersionZeroProgramsNothing",
                [](SlotSpec& s, auto&, int&) {
                    s.file = "TQ424_new";
                    s.version = "Ver.: 1.05";
                },
                {}, {}, SLOT_SKIPPED, true, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- What goes over the line ----------------------------------------------------------

TEST_F(SlotUpdateTest, StandardModuleGetsEveryRecordWithoutLineFeedAndTheEndRecordWithP) {
    DataFileSpec spec = Records("TQ424", 0x0038, 3, 16, 2);  // type 05 records in between
    spec.endText = ":00000001ff";
    spec.lowerCase = true;
    const std::string text = DataFileText(spec);
    Start({Tq424(text)});
    Update();
    ASSERT_EQ(BoxTexts().at(0), kSuccess);

    // The lines of the file after the header, as the module must get them.
    std::string expected = Frame(1, 'Q', 1, 1000, ":020000030000fb") + Frame(1, 'Q', 1, 13000, ":021000030100ea");
    std::string rest = text.substr(text.find(":"));
    for (size_t at = 0; at < rest.size();) {
        const size_t end = rest.find('\n', at);
        std::string record = rest.substr(at, end - at);
        if (!record.empty() && record.back() == '\r') record.pop_back();
        at = end + 1;
        if (record.rfind(":00000001", 0) == 0) {
            expected += Frame(1, 'P', 0, 2000, record);
            break;
        }
        expected += Frame(1, 'Q', 1, 2000, record);
    }
    expected += kDeselect;
    const std::string line = Line();
    ASSERT_GE(line.size(), expected.size());
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected);
    EXPECT_GE(Count(expected, "eeeeeeee"), 1u) << "type 05 records are sent too";
    EXPECT_EQ(Restarts(1), 1u);
}

TEST_F(SlotUpdateTest, ExtendedModuleGetsRecordsSplitAtThePageAndTheClosingPair) {
    DataFileSpec spec;
    spec.type = "TQ70_";
    spec.lowerCase = true;
    spec.skippedEvery = 0;
    std::vector<uint8_t> data(16);
    for (unsigned i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    spec.records = {{0x0038, data}, {0x0030 + 0x40, std::vector<uint8_t>(16, 0x5C)}};
    const std::string text = DataFileText(spec);
    Start({Tq70(text)});
    Update();
    ASSERT_EQ(BoxTexts().at(0), kSuccess);

    const std::string expected =
        Frame(1, 'T', 3, 1000, ":02000002880173") + Frame(1, 'T', 3, 13000, ":0300000480000079") +
        Frame(1, 'T', 3, 2000, ":08003800a0a1a2a3a4a5a6a7A4") +
        Frame(1, 'T', 3, 2000,
              ":08004000a8a9aaabacadaeaf" + HexRecordLine(0, 0x0040, {data.begin() + 8, data.end()}, false).substr(25)) +
        Frame(1, 'T', 3, 2000, HexRecordLine(0, 0x0070, std::vector<uint8_t>(16, 0x5C), true)) +
        Frame(1, 'T', 3, 2000, ":0200000280007c") + Frame(1, 'T', 1, 2000, ":00000008f8") + kDeselect;
    const std::string line = Line();
    ASSERT_GE(line.size(), expected.size());
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected);
    // Before them: the boot switch of the TQ70 family and the line synchronisation.
    EXPECT_EQ(line.substr(0, 9 + 9 + 8),
              Frame(1, 'P', 1, 1000, "\x15\x01\x01") + Frame(1, 'P', 1, 8000, std::string("\x15\xEF\x00", 3)) +
                  Frame(1, 'T', 2, 100, "UU"));
    ExpectImage(1, text);
    EXPECT_EQ(Restarts(1), 1u);
}

// A module the probe identified (id 0) is taken in its variant: no boot
// switch, the boot loader, erase and records of an extended module with T.
TEST_F(SlotUpdateTest, ProbedExtendedModuleIsProgrammedInItsVariant) {
    const std::string text = DataFileText(Records("TQ70_", 0x0008, 12, 16));
    SlotSpec probed = Tq70(text);
    probed.id = 0x00;
    Start({probed});
    Update();
    ASSERT_EQ(BoxTexts().at(0), kSuccess);
    const std::string line = Line();
    EXPECT_EQ(line.find(Frame(1, 'P', 1, 1000, "\x15\x01\x01")), std::string::npos);
    EXPECT_EQ(line.rfind(Frame(1, 'T', 2, 100, "UU") + Frame(1, 'T', 3, 1000, ":02000002880173") +
                             Frame(1, 'T', 3, 13000, ":0300000480000079"),
                         0),
              0u);
    ExpectImage(1, text);
    EXPECT_EQ(Restarts(1), 1u);
}

// Every updatable family's boot switch and variant, one slot each.
TEST_F(SlotUpdateTest, EveryUpdatableFamilyIsProgrammed) {
    struct Family {
        uint8_t id;
        const char* type;
        bool extended;
    };
    const Family families[] = {{0x53, "TQ424", false}, {0x56, "TQ49_", false}, {0x5E, "TQ48_", false},
                               {0x63, "TQ40C", false}, {0x67, "TQ724", true},  {0x6B, "TQ49H", false},
                               {0x6C, "TQ70_", true},  {0x6D, "TQ49M", false}};
    std::vector<SlotSpec> slots;
    std::vector<std::string> texts;
    for (const Family& f : families) {
        texts.push_back(DataFileText(Records(f.type, 0x0010, 6, 16)));
        SlotSpec slot = Tq424(texts.back());
        slot.module = sim::SlotModuleOf(f.id);
        slot.module->software = {0x01, 0x00};
        slot.module->boot.newSoftware = {0x01, 0x05};  // it runs the file's version afterwards
        slot.module->eraseTime = 50ms;
        slot.id = f.id;
        slot.type = f.type;
        slot.extended = f.extended;
        slot.dir = std::string(f.type) + "_" + std::to_string(f.id);
        slot.file = std::string(f.type) + "1.05";
        slots.push_back(slot);
    }
    Start(slots);
    Update();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, kAnother}));
    EXPECT_EQ(States(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}));
    for (unsigned n = 1; n <= 8; ++n) {
        SCOPED_TRACE(families[n - 1].type);
        ExpectImage(n, texts[n - 1]);
        EXPECT_EQ(Restarts(n), 1u);
    }
}

// A record that crosses a page but whose checksum is wrong is not made valid
// by splitting it: the file is refused before the slot is switched to its
// boot loader, and neither the record nor its parts reach the module.
TEST_F(SlotUpdateTest, BadRecordCrossingAPageIsRefusedBeforeTheSlotIsTouched) {
    std::string record = HexRecordLine(0, 0x0038, std::vector<uint8_t>(16, 0x11), false);
    record.back() = record.back() == '0' ? '1' : '0';
    Start({Tq70("TQ70_\r\n2\r\n;\r\n" + record + "\r\n:00000001FF\r\n")});
    Update();
    EXPECT_EQ(BoxTexts().at(0).rfind("Unexpected end of data file TQ70_1.07 !\nError Code: 41\nLine 4: record checksum ", 0),
              0u) << BoxTexts().at(0);
    EXPECT_EQ(Line().find(Frame(1, 'T', 3, 2000, record)), std::string::npos);
    EXPECT_EQ(Line().find(":08003800"), std::string::npos);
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

// A module that does not take the boot switch keeps the run waiting for a
// minute: the time it can still last counts down beside the bar under the
// switch's status, and goes before the switch's box. Escape (answered Yes)
// cuts the wait once the count has moved twice.
TEST_F(SlotUpdateTest, RefusedBootSwitchCountsDownItsTimeLeft) {
    SlotSpec refusing = Tq424(DataFileText(Records("TQ424", 0x0000, 10, 16)));
    refusing.module->refuseBoot = true;
    Start({refusing});
    std::vector<std::string> statusWhileCounting;
    m_wnd.escapeScript = [&](int) {
        const auto& progress = m_wnd.Control(IDC_PROGRESS);
        if (!progress.progressText.empty()) statusWhileCounting.push_back(m_wnd.Text(IDC_STATUS));
        return progress.progressTextHistory.size() >= 3;
    };
    Update({BoxAnswer::Yes, BoxAnswer::No});
    m_wnd.escapeScript = nullptr;

    const std::vector<std::string>& shown = m_wnd.Control(IDC_PROGRESS).progressTextHistory;
    ASSERT_GE(shown.size(), 3u);
    std::vector<int> counts;
    size_t i = 0;
    for (; i < shown.size() && !shown[i].empty(); ++i) {
        const int seconds = AtMostSeconds(shown[i]);
        ASSERT_GE(seconds, 0) << shown[i];
        counts.push_back(seconds);
    }
    ASSERT_LT(i, shown.size()) << "the count is taken away";
    ASSERT_LT(i, m_wnd.boxesAtProgressText.size());
    EXPECT_EQ(m_wnd.boxesAtProgressText[i], 0u) << "before the switch's box";
    ASSERT_GE(counts.size(), 2u);
    EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend())) << "never rises";
    EXPECT_GT(counts.front(), counts.back());
    ASSERT_FALSE(statusWhileCounting.empty());
    EXPECT_EQ(std::count(statusWhileCounting.begin(), statusWhileCounting.end(), "set TQ-Module to boot ..."),
              static_cast<std::ptrdiff_t>(statusWhileCounting.size()));
    EXPECT_EQ(m_wnd.Control(IDC_PROGRESS).progressText, "");
    EXPECT_EQ(States()[0], SLOT_FAILED);
    EXPECT_EQ(BoxTexts().at(0), "Switch to bootloader failed ... !\nError Code: 26");
}

TEST_F(SlotUpdateTest, StatusTextsAndProgressOfASlot) {
    Start({Tq424(DataFileText(Records("TQ424", 0x0000, 30, 16)))});
    Update();
    EXPECT_EQ(m_wnd.highestProgress, 100);
    const auto& history = m_wnd.Control(IDC_STATUS).textHistory;
    const std::vector<std::string> expected = {"programming controller flash...", "set TQ-Module to boot ...",
                                               "erasing controller flash...", "programming controller flash..."};
    EXPECT_NE(std::search(history.begin(), history.end(), expected.begin(), expected.end()), history.end());
    EXPECT_EQ(m_wnd.GetProgressPos(IDC_PROGRESS), 0);
}

// Files of fewer than 200 bytes divide their position by 1 (or by 0 below
// 100 bytes): the progress still stays within 0 to 100.
TEST_F(SlotUpdateTest, ShortFilesKeepTheProgressInRange) {
    for (unsigned records : {1u, 4u}) {
        const std::string text = DataFileText(Records("TQ424", 0x0000, records, 4, 0));
        SCOPED_TRACE(text.size());
        ASSERT_LT(text.size(), records == 1 ? 100u : 200u);
        ASSERT_GT(text.size(), records == 1 ? 0u : 100u);
        TearDown();
        m_wnd.highestProgress = 0;
        m_wnd.boxes.clear();
        Start({Tq424(text)});
        Update();
        EXPECT_EQ(BoxTexts().at(0), kSuccess);
        // The end record is the file's last line: its position is the file's length.
        EXPECT_EQ(m_wnd.highestProgress, records == 1 ? static_cast<int>(text.size()) : 100);
    }
}

// ---- The base-unit check box ----------------------------------------------------------------

TEST(BaseUnitCheck, SwitchesThePanelAndClearsTheRows) {
    ResetComMap(true);  // no serial port is probed
    TempTree tree;
    FakeWindow wnd;
    CTR02UpdateDlg dlg(wnd);
    wnd.Attach(dlg);
    dlg.SetProgramDirectoryOverride(tree.Root());
    dlg.OnInitDialog();
    const int full = dlg.FullWidth();
    ASSERT_EQ(wnd.width, full / 2);

    ASSERT_TRUE(wnd.Click(IDC_BASE_UNIT));
    EXPECT_EQ(wnd.width, full);
    EXPECT_TRUE(wnd.Visible(IDC_SLOT_GROUP));
    EXPECT_TRUE(wnd.Visible(kSlotTypeIds[8]));
    EXPECT_TRUE(wnd.Enabled(kSlotTypeIds[0]));
    for (const SlotRow& row : dlg.BaseUnit().rows) EXPECT_EQ(row.state, SLOT_IDLE);

    // A run left its marks; switching off empties every row.
    BaseUnitTarget marked = dlg.BaseUnit();
    marked.rows[0].state = SLOT_FAILED;
    marked.rows[0].m_strSlotType = "TQ424";
    marked.rows[0].m_strSlotVersion = "Ver.: 1.00";
    dlg.SetBaseUnit(marked);
    wnd.SetCheck(kSlotCheckIds[0], true);
    wnd.AddListEntry(kSlotVersionIds[0], "TQ424_1.05");
    wnd.SetCheck(IDC_LOWSPEED, true);
    wnd.EnableControl(IDC_LOWSPEED, false);
    ASSERT_TRUE(wnd.Click(IDC_BASE_UNIT));
    EXPECT_EQ(wnd.width, full / 2);
    EXPECT_FALSE(wnd.Visible(IDC_SLOT_GROUP));
    EXPECT_FALSE(wnd.Checked(IDC_LOWSPEED));
    EXPECT_TRUE(wnd.Enabled(IDC_LOWSPEED));
    EXPECT_EQ(dlg.BaseUnit().rows[0].state, SLOT_IDLE);
    EXPECT_EQ(wnd.Text(kSlotTypeIds[0]), "");
    EXPECT_EQ(wnd.Text(kSlotVerLabelIds[0]), "");
    EXPECT_FALSE(wnd.Checked(kSlotCheckIds[0]));
    EXPECT_TRUE(wnd.Entries(kSlotVersionIds[0]).empty());
    EXPECT_EQ(wnd.cursor, CursorShape::Arrow);

    // On again: the empty panel, grey.
    ASSERT_TRUE(wnd.Click(IDC_BASE_UNIT));
    EXPECT_EQ(wnd.width, full);
    EXPECT_EQ(wnd.Text(kSlotTypeIds[0]), "");
    EXPECT_EQ(dlg.BaseUnit().rows[0].state, SLOT_IDLE);
    ResetComMap();
}

// ---- The sub-device image of a slot module ---------------------------------------------

// Checksums as the module computes them, written from their definitions and
// tied to their published check values in CheckValuesOfTheTestChecksums.
uint32_t Crc32Register(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return crc;  // not inverted: the usual CRC-32 is its complement
}
uint16_t Crc16CcittFalse(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc = static_cast<uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1);
    }
    return crc;
}

TEST(SlotSubdeviceChecksums, CheckValuesOfTheTestChecksums) {
    const std::vector<uint8_t> digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(~Crc32Register(digits), 0xCBF43926u);
    EXPECT_EQ(Crc16CcittFalse(digits), 0x29B1u);
}

std::vector<uint8_t> ImageBytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 3));
    return bytes;
}
std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string BigEndian(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A slot module with a sub-device whose version is v1.04, its data file
// naming `imageLine` (as Windows wrote it) in header line 3.
SlotSpec WithImage(SlotSpec slot, const std::string& imageLine) {
    DataFileSpec spec = Records(slot.type, 0x0000, 6, 16);
    spec.line3 = imageLine;
    slot.text = DataFileText(spec);
    slot.module->subdeviceVersion = "v1.04";
    slot.module->newSubdeviceVersion = "v1.05";  // the image's, once it is in
    slot.module->checksumTime = 20ms;
    slot.module->subdeviceEraseTime = 20ms;
    return slot;
}
SlotSpec VariantA() { return WithImage(Tq424(""), "..\\MPEGDecoder\\DEC$1_05.bin"); }
SlotSpec VariantB() {
    SlotSpec slot = Tq424("");
    slot.module = sim::SlotModuleOf(0x5E);
    slot.module->software = {0x01, 0x00};
    slot.module->boot.newSoftware = {0x01, 0x05};
    slot.module->eraseTime = 50ms;
    slot.id = 0x5E;
    slot.type = "TQ48_";
    slot.dir = "TQ48__";
    slot.file = "TQ48_1.05";
    return WithImage(slot, "..\\FPGA\\TQ48$1_05.bin");
}
SlotSpec VariantC() { return WithImage(Tq70(""), "..\\MPEGDecoder\\TQ70$1_05.bin"); }

class SlotSubdeviceTest : public SlotUpdateTest {
protected:
    std::vector<std::vector<uint8_t>> Blocks(unsigned slot) {
        return m_line->Locked([&] { return m_unit->Module(slot)->SubdeviceBlocks(); });
    }
    std::optional<uint32_t> Checksum(unsigned slot) {
        return m_line->Locked([&] { return m_unit->Module(slot)->SubdeviceChecksum(); });
    }
    unsigned ModeRequests(unsigned slot) {
        return m_line->Locked([&] { return m_unit->Module(slot)->SubdeviceModeRequests(); });
    }
    // The version reads of the run before it read the slots back.
    unsigned VersionReads(unsigned slot) {
        if (m_readBackAt) return m_versionReadsBeforeReadBack[slot - 1];
        return m_line->Locked([&] { return m_unit->Module(slot)->VersionReads(); });
    }
    // What the sub-device received, its blocks joined (from block `first` on).
    std::vector<uint8_t> Received(unsigned slot, size_t first = 0) {
        std::vector<uint8_t> all;
        const auto blocks = Blocks(slot);
        for (size_t b = first; b < blocks.size(); ++b) all.insert(all.end(), blocks[b].begin(), blocks[b].end());
        return all;
    }
    size_t Sleeps(unsigned ms) const { return static_cast<size_t>(std::count(m_wnd.sleeps.begin(), m_wnd.sleeps.end(), ms)); }
    std::string ChecksumFrame(uint8_t slot, uint32_t crc, unsigned waitMs = 30000, bool commandS = true) {
        // S counts its wait in units of 10 s, P in units of 100 ms (at most 25.5 s).
        return Frame(slot, commandS ? 'S' : 'P', 1, commandS ? waitMs / 100 : 25500, "\x3A\xE2" + BigEndian(crc));
    }
};

// Every variant through the real serial layer and the emulated base unit; the
// image paths are written as on Windows and differ in letter case from the disk.
TEST_F(SlotSubdeviceTest, EveryVariantSendsItsImageAndTheModuleConfirmsItsOwnChecksum) {
    SlotSpec probed = WithImage(Tq424(""), "..\\MPEGDecoder\\DEC$1_05.bin");
    probed.module = sim::SlotModuleOf(0x63);  // a TQ40C found by the probe only
    probed.module->software = {0x01, 0x00};
    probed.module->boot.newSoftware = {0x01, 0x05};
    probed.module->eraseTime = 50ms;
    probed.module->subdeviceVersion = "v1.04";
    probed.module->newSubdeviceVersion = "v1.05";
    probed.module->checksumTime = 20ms;
    probed.id = 0;
    probed.type = "TQ40C";
    probed.dir = "TQ40C_";
    probed.file = "TQ40C_1.05";
    probed.text = DataFileText([] {
        DataFileSpec spec = Records("TQ40C", 0x0000, 6, 16);
        spec.line3 = "..\\MPEGDecoder\\DEC$1_05.bin";
        return spec;
    }());
    Start({VariantA(), VariantB(), VariantC(), probed});
    const std::vector<uint8_t> decoder = ImageBytes(20 + 128, 1);  // header, two blocks, an empty last read
    const std::vector<uint8_t> fpga = ImageBytes(130, 2);          // 64 + 64 + 2
    const std::vector<uint8_t> plain = ImageBytes(200, 3);         // 3 x 64 + 8
    m_tree.MakeFile("mpegdecoder/dec$1_05.BIN", AsText(decoder));
    m_tree.MakeFile("fpga/tq48$1_05.bin", AsText(fpga));
    m_tree.MakeFile("mpegdecoder/tq70$1_05.bin", AsText(plain));

    Update();

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, kAnother}));
    EXPECT_EQ(States(), (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2}));
    const std::vector<uint8_t> payload(decoder.begin() + 20, decoder.end());

    // A: the length of the payload, then header and payload; CRC-32 register over the payload.
    auto blocks = Blocks(1);
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(AsText(blocks[0]), BigEndian(128));
    EXPECT_EQ(Received(1, 1), decoder);
    EXPECT_EQ(Checksum(1), Crc32Register(payload));
    // B and C: plain bytes, CRC-16.
    EXPECT_EQ(Received(2), fpga);
    EXPECT_EQ(Checksum(2), Crc16CcittFalse(fpga));
    EXPECT_EQ(Received(3), plain);
    EXPECT_EQ(Checksum(3), Crc16CcittFalse(plain));
    // The probed module: no update-mode request, everything with P.
    EXPECT_EQ(Received(4, 1), decoder);
    EXPECT_EQ(Checksum(4), Crc32Register(payload));
    EXPECT_EQ(ModeRequests(4), 0u);

    const std::string line = Line();
    // A TQ424 whose controller now runs 1.05 gets the decoder requests with Q.
    EXPECT_EQ(Count(line, Frame(1, 'Q', 1, 23000, std::string("\x15\xE0\x00", 3))), 1u);
    EXPECT_EQ(Count(line, Frame(1, 'Q', 1, 23000, "\x3A\xE1\x04" + BigEndian(128))), 1u);
    EXPECT_NE(line.find(Frame(1, 'Q', 1, 2000, "\x3A\xE1\x14" + AsText({decoder.begin(), decoder.begin() + 20}))),
              std::string::npos);
    EXPECT_EQ(Count(line, ChecksumFrame(1, Crc32Register(payload))), 1u);
    // The FPGA is erased before its blocks; the decoder line C uses 15 E0 02.
    EXPECT_EQ(Count(line, Frame(2, 'P', 1, 23000, "\x3A\xE3")), 1u);
    EXPECT_EQ(Count(line, ChecksumFrame(2, Crc16CcittFalse(fpga), 40000)), 1u);
    EXPECT_EQ(Count(line, Frame(3, 'P', 1, 23000, "\x15\xE0\x02")), 1u);
    EXPECT_EQ(Count(line, ChecksumFrame(3, Crc16CcittFalse(plain))), 1u);
    EXPECT_EQ(Count(line, Frame(4, 'P', 1, 2000, "\x3A\xE1\x40" + AsText({decoder.begin() + 20, decoder.begin() + 84}))), 1u);
    // Each slot is deselected after its image.
    EXPECT_EQ(Count(line, kDeselect), 4u);
    EXPECT_EQ(line.substr(line.size() - 4), kDeselect);

    // Restart waits in virtual time: 100 x 220 ms for A, B and the probed A, 100 x 120 ms for C;
    // the FPGA pauses 50 ms after each of its three blocks.
    EXPECT_EQ(Sleeps(220), 300u);
    EXPECT_EQ(Sleeps(120), 100u);
    EXPECT_EQ(Sleeps(50), 3u);
    EXPECT_EQ(Sleeps(2000), 2u);
    EXPECT_EQ(Sleeps(1000), 1u);
    EXPECT_EQ(Sleeps(500), 4u);
    EXPECT_EQ(m_wnd.highestProgress, 100);
    ExpectEndStep();
}

struct SubdeviceFault {
    const char* name;
    char variant;
    size_t imageSize;  // 0: no image file
    std::function<void(sim::SlotModuleConfig&)> fault;
    const char* message;
    unsigned modeRequests;  // 15 E0 frames on the line
};

void PrintTo(const SubdeviceFault& row, std::ostream* os) { *os << row.name; }

class SlotSubdeviceFaultTest : public SlotSubdeviceTest, public ::testing::WithParamInterface<SubdeviceFault> {};

TEST_P(SlotSubdeviceFaultTest, FailureShowsItsBoxAndTheSlotTurnsRed) {
    const SubdeviceFault& row = GetParam();
    SlotSpec slot = row.variant == 'A' ? VariantA() : row.variant == 'B' ? VariantB() : VariantC();
    if (row.fault) row.fault(*slot.module);
    const std::string image = row.variant == 'B' ? "fpga/TQ48$1_05.bin"
                              : row.variant == 'A' ? "MPEGDecoder/DEC$1_05.bin" : "MPEGDecoder/TQ70$1_05.bin";
    if (std::string(row.name) == "unreadable") {
        m_garble = [](const std::vector<uint8_t>& reply) { return reply.size() == 18; };  // the 17-byte version reply
    }
    Start({slot});
    if (row.imageSize > 0) m_tree.MakeFile(image, AsText(ImageBytes(row.imageSize, 9)));
    // Rows "X_image_K": something that is no usable file in the image's place.
    const std::string name = row.name;
    for (const TempTree::NotAFile kind : kNotAFileKinds) {
        if (name.find("_image_") != std::string::npos && name.ends_with(NotAFileName(kind))) m_tree.MakeInstead(image, kind);
    }

    Update();

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{row.message, kFailure, kAnother}));
    EXPECT_EQ(m_wnd.boxes.at(0).caption, "Error message");
    EXPECT_EQ(States()[0], SLOT_FAILED);
    EXPECT_EQ(m_wnd.Control(kSlotTypeIds[0]).background, (Rgb{255, 0, 0}));
    const std::string line = Line();
    const uint8_t mode = row.variant == 'C' ? 2 : 0;
    const char modeCommand = row.variant == 'A' ? 'Q' : 'P';
    EXPECT_EQ(Count(line, Frame(1, modeCommand, 1, 23000, std::string{'\x15', '\xE0', static_cast<char>(mode)})),
              row.modeRequests);
    EXPECT_EQ(line.substr(line.size() - 4), kDeselect);
    ExpectEndStep();  // the image is closed as well
}

const SubdeviceFault kSubdeviceFaults[] = {
    {"unreadable", 'A', 148, nullptr, "TQ-Module is not running after Update !!!", 0},
    {"A_no_image", 'A', 0, nullptr, "Could not open data file (MPEG) !!!", 0},
    {"B_no_image", 'B', 0, nullptr, "Could not open data file (FPGA) !!!", 0},
    {"C_no_image", 'C', 0, nullptr, "Could not open data file (MPEG) !!!", 0},
    {"A_image_folder", 'A', 0, nullptr, "Could not open data file (MPEG) !!!", 0},
    {"B_image_empty", 'B', 0, nullptr, "Could not open data file (FPGA) !!!", 0},
    {"C_image_fifo", 'C', 0, nullptr, "Could not open data file (MPEG) !!!", 0},
    {"B_image_folder", 'B', 0, nullptr, "Could not open data file (FPGA) !!!", 0},
    {"C_image_empty", 'C', 0, nullptr, "Could not open data file (MPEG) !!!", 0},
    {"A_mode_refused", 'A', 148, [](sim::SlotModuleConfig& m) { m.refuseSubdeviceMode = true; },
     "Could not send Startcode for Update !!!", 1},
    {"B_mode_refused_three_times", 'B', 130, [](sim::SlotModuleConfig& m) { m.refuseSubdeviceMode = true; },
     "Could not send Startcode for Update !!!", 3},
    {"C_mode_refused", 'C', 200, [](sim::SlotModuleConfig& m) { m.refuseSubdeviceMode = true; },
     "Could not send Startcode for Update !!!", 1},
    {"A_header_short", 'A', 19, nullptr, "Unexpected end of data file !!!", 1},
    {"B_erase_refused", 'B', 130, [](sim::SlotModuleConfig& m) { m.refuseSubdeviceErase = true; },
     "FPGA returned error during flash-erase  !!!", 1},
    {"A_header_refused", 'A', 148, [](sim::SlotModuleConfig& m) { m.refuseBlock = 2; },
     "mpeg decoder returned error during updateprocess  !!!", 1},
    {"A_block_refused", 'A', 148, [](sim::SlotModuleConfig& m) { m.refuseBlock = 4; },
     "mpeg decoder returned error during updateprocess  !!!", 1},
    {"B_block_refused", 'B', 130, [](sim::SlotModuleConfig& m) { m.refuseBlock = 3; },
     "FPGA returned error during updateprocess  !!!", 1},
    {"C_block_refused", 'C', 200, [](sim::SlotModuleConfig& m) { m.refuseBlock = 1; },
     "MPEG returned error during updateprocess  !!!", 1},
    {"A_checksum_refused", 'A', 148, [](sim::SlotModuleConfig& m) { m.checksumVerdict = 'E'; },
     "mpeg decoder returned Checksumerror  !!!", 1},
    {"B_checksum_refused", 'B', 130, [](sim::SlotModuleConfig& m) { m.checksumVerdict = 'E'; },
     "FPGA returned Checksumerror  !!!", 1},
    {"C_checksum_refused", 'C', 200, [](sim::SlotModuleConfig& m) { m.checksumVerdict = 'E'; },
     "MPEG returned Checksumerror  !!!", 1},
};
INSTANTIATE_TEST_SUITE_P(Rows, SlotSubdeviceFaultTest, ::testing::ValuesIn(kSubdeviceFaults),
                         [](const auto& row) { return std::string(row.param.name); });

// A base unit up to 2.21 cannot relay the module's verdict: it answers for the
// module, the program says so in a box and counts the check as passed. A newer
// unit relays it with S, so a wrong image fails there.
TEST_F(SlotSubdeviceTest, OldBaseUnitShowsTheCheckBoxNewerOneRelaysTheVerdict) {
    const char* const notice =
        "To test the CRC-Checksum after update \nwill function with TQ13-Version higher 2.21 only. \nPlease test the "
        "version of the module when all \nupdates finished with the TQ16-Handset!";
    const std::vector<uint8_t> decoder = ImageBytes(20 + 100, 4);
    const uint32_t crc = Crc32Register({decoder.begin() + 20, decoder.end()});
    struct Row {
        uint8_t minor;
        char verdict;
        std::vector<std::string> boxes;
        int state;
    };
    const Row rows[] = {
        {0x21, 'E', {notice, kSuccess, kAnother}, SLOT_UNVERIFIED},
        {0x21, 0, {notice, kSuccess, kAnother}, SLOT_UNVERIFIED},
        {0x30, 'E', {"mpeg decoder returned Checksumerror  !!!", kFailure, kAnother}, SLOT_FAILED},
        {0x30, 0, {kSuccess, kAnother}, SLOT_UPDATED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "base unit 2." << std::hex << int(row.minor) << " verdict " << row.verdict);
        TearDown();
        m_wnd.boxes.clear();
        SlotSpec slot = VariantA();
        slot.module->checksumVerdict = row.verdict;
        sim::BaseUnitConfig unit;
        unit.version = {2, row.minor, 0};
        Start({slot}, unit);
        m_tree.MakeFile("MPEGDecoder/DEC$1_05.bin", AsText(decoder));
        Update();
        EXPECT_EQ(BoxTexts(), row.boxes);
        EXPECT_EQ(States()[0], row.state);
        EXPECT_EQ(Checksum(1), crc) << "the module got the checksum either way";
        const std::string line = Line();
        EXPECT_EQ(Count(line, ChecksumFrame(1, crc, 30000, row.minor > 0x21)), 1u);
        if (row.minor == 0x21) {
            EXPECT_EQ(m_wnd.boxes.at(0).caption, "Check module-version after complet update!");
            EXPECT_EQ(m_wnd.boxes.at(0).icon, BoxIcon::Information);
            EXPECT_EQ(m_wnd.boxes.at(0).cursor, CursorShape::Arrow);
        }
    }
}

// The version checks decide whether the image goes out; a forced name always
// sends it; a header line 3 of ";" asks nothing after the controller.
TEST_F(SlotSubdeviceTest, InstalledVersionsSkipTheImage) {
    struct Row {
        const char* name;
        char variant;
        std::string installed;
        std::string imageLine;
        std::string imagePath;
        bool sent;
        unsigned versionReads;  // before the image and, once it is sent, after it
    };
    const Row rows[] = {
        {"A same", 'A', "v1.05", "..\\MPEGDecoder\\DEC$1_05.bin", "MPEGDecoder/DEC$1_05.bin", false, 1},
        {"A older", 'A', "v1.04", "..\\MPEGDecoder\\DEC$1_05.bin", "MPEGDecoder/DEC$1_05.bin", true, 2},
        {"A other major", 'A', "v2.05", "..\\MPEGDecoder\\DEC$1_05.bin", "MPEGDecoder/DEC$1_05.bin", true, 2},
        {"A forced", 'A', "v1.05", "..\\MPEGDecoder\\U_DEC$1_05.bin", "MPEGDecoder/U_DEC$1_05.bin", true, 2},
        {"B same", 'B', "v1.05", "..\\FPGA\\TQ48$1_05.bin", "FPGA/TQ48$1_05.bin", false, 1},
        {"B newer installed", 'B', "V1.06", "..\\FPGA\\TQ48$1_05.bin", "FPGA/TQ48$1_05.bin", false, 1},
        {"B older installed", 'B', "V1.04", "..\\FPGA\\TQ48$1_05.bin", "FPGA/TQ48$1_05.bin", true, 2},
        {"C same", 'C', "v1.05", "..\\MPEGDecoder\\TQ70$1_05.bin", "MPEGDecoder/TQ70$1_05.bin", false, 1},
        {"C other", 'C', "v1.03", "..\\MPEGDecoder\\TQ70$1_05.bin", "MPEGDecoder/TQ70$1_05.bin", true, 2},
        {"no image", 'A', "v1.04", ";", "", false, 0},
        {"three letters", 'C', "v1.04", "abc", "TQ70__/abc", true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        m_wnd.boxes.clear();
        m_wnd.sleeps.clear();
        SlotSpec slot = row.variant == 'A' ? VariantA() : row.variant == 'B' ? VariantB() : VariantC();
        slot = WithImage(slot, row.imageLine);
        slot.module->subdeviceVersion = row.installed;
        Start({slot});
        const std::vector<uint8_t> image = ImageBytes(150, 5);
        if (!row.imagePath.empty()) m_tree.MakeFile(row.imagePath, AsText(image));
        Update();
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, kAnother}));
        // An image whose name holds no version cannot be compared once it is in.
        EXPECT_EQ(States()[0], row.imageLine == "abc" ? SLOT_UNVERIFIED : SLOT_UPDATED);
        EXPECT_EQ(VersionReads(1), row.versionReads);
        EXPECT_EQ(ModeRequests(1), row.sent ? 1u : 0u);
        if (row.sent) {
            EXPECT_EQ(Received(1, row.variant == 'A' ? 1 : 0), image);
        } else {
            EXPECT_TRUE(Blocks(1).empty());
            EXPECT_FALSE(Checksum(1).has_value());
        }
        EXPECT_EQ(Sleeps(row.variant == 'C' ? 120 : 220), row.versionReads == 0 ? 0u : 100u);
        // A newer image left in place is named as such, with its version.
        ASSERT_TRUE(m_dlg->LastVerdict());
        const bool kept = std::string(row.name) == "B newer installed";
        EXPECT_EQ(m_dlg->LastVerdict()->kept.find("1.06") != std::string::npos, kept) << m_dlg->LastVerdict()->kept;
    }
}

// A data file without a version in its name programs no controller: the
// version is read at once, without the restart wait, and the image still goes.
TEST_F(SlotSubdeviceTest, UnversionedDataFileSendsTheImageWithoutRestartWait) {
    SlotSpec slot = VariantA();
    slot.file = "TQ424_new";
    slot.module->software = {0x01, 0x05};
    Start({slot});
    const std::vector<uint8_t> decoder = ImageBytes(20 + 64, 6);
    m_tree.MakeFile("MPEGDecoder/DEC$1_05.bin", AsText(decoder));
    Update();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, kAnother}));
    EXPECT_EQ(Restarts(1), 0u);
    EXPECT_EQ(Sleeps(220), 0u);
    EXPECT_EQ(Sleeps(5000), 0u);
    EXPECT_EQ(Received(1, 1), decoder);
}

// A TQ48 that answers "Ver.: ?.??" twice: two 20-second waits, then the FPGA update.
TEST_F(SlotSubdeviceTest, VersionUnreadableTwiceThenTheImageGoes) {
    auto unreadable = std::make_shared<std::atomic<int>>(2);
    m_garble = [unreadable](const std::vector<uint8_t>& reply) {
        return reply.size() == 17 && unreadable->fetch_sub(1) > 0;  // the 16-byte version reply
    };
    Start({VariantB()});
    const std::vector<uint8_t> fpga = ImageBytes(128, 7);
    m_tree.MakeFile("FPGA/TQ48$1_05.bin", AsText(fpga));
    Update();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, kAnother}));
    EXPECT_EQ(Sleeps(200), 200u);
    EXPECT_EQ(Received(1), fpga);
    EXPECT_EQ(Checksum(1), Crc16CcittFalse(fpga));
}

// Escape during the restart wait: Yes ends the sub-device update with the
// slot aborted (red, its image never went in) and nothing more sent but the
// deselect; No waits on, and the slot's update is then judged like any.
TEST_F(SlotSubdeviceTest, EscapeDuringTheRestartWait) {
    for (const BoxAnswer answer : {BoxAnswer::Yes, BoxAnswer::No}) {
        SCOPED_TRACE(answer == BoxAnswer::Yes ? "Yes" : "No");
        TearDown();
        m_wnd.boxes.clear();
        m_wnd.sleeps.clear();
        Start({VariantA()});
        m_tree.MakeFile("MPEGDecoder/DEC$1_05.bin", AsText(ImageBytes(84, 8)));
        BaseUnitTarget named = m_dlg->BaseUnit();
        named.m_strDevice = "TQ13A V2.22";  // as Connect showed it
        m_dlg->SetBaseUnit(named);
        bool pressed = false;
        m_wnd.escapeScript = [&](int) {
            if (pressed || m_dlg->StatusText() != "waiting for controller reset..." || m_wnd.sleeps.empty() ||
                m_wnd.sleeps.back() != 220) {
                return false;
            }
            pressed = true;
            return true;
        };
        Update({answer, BoxAnswer::Yes});
        m_wnd.escapeScript = nullptr;
        EXPECT_TRUE(pressed);
        ASSERT_GE(m_wnd.boxes.size(), 1u);
        EXPECT_EQ(m_wnd.boxes[0].text, "Do you wish to abbort the TQ13A V2.22 MPEG-Update ?");
        EXPECT_EQ(m_wnd.boxes[0].caption, "Question");
        EXPECT_EQ(BoxTexts().size(), 3u);
        EXPECT_EQ(States()[0], answer == BoxAnswer::Yes ? SLOT_ABORTED : SLOT_UPDATED);
        // The slot that went on after No is programmed: the run is an update.
        EXPECT_EQ(BoxTexts().at(1), answer == BoxAnswer::Yes ? kFailure : kSuccess);
        ASSERT_TRUE(m_dlg->LastVerdict());
        EXPECT_EQ(m_dlg->LastVerdict()->kind, answer == BoxAnswer::Yes ? VerdictKind::Aborted : VerdictKind::Updated);
        EXPECT_EQ(VersionReads(1), answer == BoxAnswer::Yes ? 0u : 2u);  // before and after the image
        EXPECT_EQ(ModeRequests(1), answer == BoxAnswer::Yes ? 0u : 1u);
        EXPECT_EQ(Sleeps(220), answer == BoxAnswer::Yes ? 1u : 100u);
        const std::string line = Line();
        EXPECT_EQ(line.substr(line.size() - 4), kDeselect);
    }
}

}  // namespace
