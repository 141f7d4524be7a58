// A serial Update run against an emulated module with its boot loader, over
// the real serial layer on a pseudo-terminal: the flash image it leaves,
// what goes over the line, and every failure with its message and outcome.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "tests/support/dialog_setup.h"
#include "workflows/identify_module.h"
#include "protocol/identify.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/boot_loader.h"
#include "sim/decoder_emulator.h"
#include "sim/fpga_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"
#include "tests/update/hex_image.h"

namespace {

// Compared character for character with the box text, so the spelling and line breaks here are
// part of what the tests check and have to change together with the dialog's text.
const char* const kSuccess =
    "The module was sucessfully updated.\nPlease remove the connection\nto your PC. Also remove\nthe power supply from "
    "the module\nfor 10 seconds.";
// Besides being an expected text, this constant lets the fault table recognise the summary box,
// whose caption and icon it then checks.
const char* const kFailure =
    "Could not update the module !\nCorrect function of module is no longer guaranteed !\nTry again to update, or "
    "contact your local dealer !";

// Files below `dir` that this process holds open.
std::vector<std::string> OpenFilesBelow(const std::string& dir)
{
    std::vector<std::string> open;
    std::error_code ec;
    // Each entry of /proc/self/fd is a symbolic link to what the descriptor refers to. If the
    // directory can't be opened, the constructor taking an error code gives an end iterator and
    // the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        // A descriptor whose link can't be read is skipped. The added slash keeps a sibling out:
        // with dir "/tmp/a", the file "/tmp/ab/x" does not match. Link targets are resolved paths,
        // so callers have to pass a canonical directory.
        if (!linkError && target.rfind(dir + "/", 0) == 0) {
            open.push_back(target);
        }
    }
    return open;
}

// What a test chooses about the emulated module. Untouched, it is a TR02T with software 1.04,
// hardware revision 2 and the standard protocol. Tests name fields in designated initialisers,
// which must follow the declaration order, so reordering the fields can stop them compiling.
struct ModuleSetup {
    std::string type = "TR02T";
    bool extended = false;
    uint8_t major = 1;
    // The two digits after the dot, held as hex digits: 0x04 stands for ".04" and 0x10 for ".10",
    // not ".16".
    uint8_t minor = 0x04;
    uint8_t bootMajor = 1;
    // Also part of the update directory's name: type TR02T with revision 2 gives "TR02T_2".
    uint8_t revision = 2;
    sim::EraseKind erase = sim::EraseKind::C;
};

// Fixture that runs the real dialog against an emulated module. A test calls Start, then Connect,
// then Update, in that order: Connect needs the open port and the setup saved by Start, and Update
// needs the selection and enabled controls left by Connect. Afterwards the test reads the boxes,
// the line log and the emulator's state.
class UpdateRunTest : public ::testing::Test {
protected:
    // The dialog goes first because it holds the port on the emulated line; the line is stopped
    // after that. One test also calls this by hand between its cases, so it has to work before any
    // Start, when both pointers are still null.
    void TearDown() override
    {
        m_dlg.reset();
        if (m_line) {
            m_line->Stop();
        }
        ResetComMap();
    }

    // The module on the line and the dialog with the port open.
    void Start(const ModuleSetup& setup, sim::BootLoaderConfig boot = {})
    {
        sim::ModuleConfig config;
        config.type = setup.type;
        config.extended = setup.extended;
        config.softwareMajor = setup.major;
        config.softwareMinor = setup.minor;
        config.bootMajor = setup.bootMajor;
        config.hardwareRevision = setup.revision;
        config.speedCode = '0';
        m_module = std::make_shared<sim::ModuleEmulator>(config);
        // The erase kind and the protocol come from the setup and overwrite whatever the caller
        // put in `boot`, so that module and boot loader agree. A test has to choose them through
        // ModuleSetup.
        boot.erase = setup.erase;
        boot.extended = setup.extended;
        // Whether the test chose a version is found by comparing with a default-constructed
        // configuration. Passing the default value explicitly therefore counts as not given, and
        // Connect replaces it with the version in the file name.
        m_newSoftwareGiven = boot.newSoftware != sim::BootLoaderConfig{}.newSoftware;
        m_loader = std::make_shared<sim::BootLoaderHandler>(boot);
        m_module->AddHandler(m_loader);
        m_line = std::make_unique<sim::SerialSim>(m_module);
        // A failed ASSERT inside a helper returns from the helper alone; the test body that called
        // it goes on.
        ASSERT_TRUE(m_line->Start());
        ResetComMap(true);
        // COM1 now leads to the slave end of the pseudo-terminal, so opening port 1 below reaches
        // the emulator through the real serial code.
        MapComPort(1, m_line->SlavePath());
        m_dlg = std::make_unique<CTR02UpdateDlg>(m_wnd);
        m_wnd.Attach(*m_dlg);
        {
            ComPortHandle opened;
            ASSERT_TRUE(OpenComPort(1, opened));
            // The handle is moved into the dialog, which holds the port from here on; the block
            // ends the life of the emptied local straight away.
            m_dlg->AdoptPort(std::move(opened), 0);
        }
        m_setup = setup;
    }

    // What Connect leaves behind: the device identified, the update directory
    // listed and current, `selected` chosen, Update enabled.
    void Connect(const std::vector<std::pair<std::string, std::string>>& files, const std::string& selected)
    {
        // For the default setup this is "TR02T_2", below the temporary root.
        const std::string dir = m_setup.type + "_" + std::to_string(m_setup.revision);
        for (const auto& [name, text] : files) {
            m_tree.MakeFile(dir + "/" + name, text);
        }
        // The override has to be in place before SetProgramDirectory, so that the temporary tree
        // serves as the program directory. The update directory set further down is relative to
        // it.
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_dlg->SetProgramDirectory();
        ASSERT_TRUE(m_dlg->ChangeToProgramDirectory());
        char type[9] = {};
        ASSERT_TRUE(GetModuleType(m_dlg->Port(), type));  // decides the protocol variant, as Connect does
        ASSERT_TRUE(IdentifyAgain(*m_dlg)) << "line: " << LineText() << "\nsent: " << SentText();
        // These three edits fill in by hand what the run reads about the module. The last one
        // gives ".\TR02T_2" for the default setup, the directory the files were just written to,
        // and has to be set before the versions are listed.
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_strModuleType = m_setup.type; });
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_strHwRevision = std::to_string(m_setup.revision); });
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_szUpdateDir = ".\\" + dir; });
        ASSERT_EQ(m_dlg->ListUpdateVersions(), UpdateListResult::Listed);
        const auto& entries = m_wnd.Entries(IDC_VERSION);
        // The position is looked up instead of assumed, since the order of the list is the
        // dialog's own. The assertion after it keeps end() from being turned into a list index.
        const auto it = std::find(entries.begin(), entries.end(), selected);
        ASSERT_NE(it, entries.end());
        m_wnd.SetListSelection(IDC_VERSION, static_cast<int>(it - entries.begin()));
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_szUpdateFile = selected; });
        // A module that takes the update comes back with the file's version
        // (the window reads it back), unless the test says otherwise.
        if (!m_newSoftwareGiven) m_loader->Loader().Config().newSoftware = VersionOfName(selected);
        // The controls are put into the opposite of what the end step leaves: Update on and
        // Connect off. That way the checks in ExpectEndStep show a change made by the run.
        m_wnd.EnableControl(IDC_UPDATE, true);
        m_wnd.EnableControl(IDC_VERSION, true);
        m_wnd.EnableControl(IDC_CONNECT, false);
        // The identification above has already used the line, and may have shown boxes and slept.
        // Clearing the log and boxes and noting the sleep counter here makes LineText, BoxTexts
        // and SleptDuringRun cover the run alone.
        m_line->ClearLog();
        m_wnd.boxes.clear();
        m_sleptBefore = m_wnd.sleptMs;
    }

    // Clicks Update; the run watches the controls whenever it pumps messages.
    void Update()
    {
        LetThePumpIntervalRunOut();
        // The hook is called from inside the click, while the run is in progress. It notes what it
        // sees in counters that the test checks later; once set, the flag stays set, so a control
        // enabled for a single dispatch is still caught.
        m_wnd.onDispatch = [this] {
            ++m_dispatchesDuringRun;
            if (m_wnd.Enabled(IDC_EXIT) || m_wnd.Enabled(IDC_UPDATE) || m_wnd.Enabled(IDC_VERSION)) {
                m_controlsEnabledDuringRun = true;
            }
        };
        // The whole run, its message boxes included, takes place inside this call, so results can
        // be checked as soon as it returns.
        ASSERT_TRUE(m_wnd.Click(IDC_UPDATE));
        // Messages pumped after the run, when controls are enabled again, must not be counted.
        m_wnd.onDispatch = nullptr;
    }

    // The texts in the order shown, so that comparing with a list checks both content and
    // sequence.
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const FakeBox& box : m_wnd.boxes) {
            texts.push_back(box.text);
        }
        return texts;
    }
    // Received is meant from the emulator's side: these are the bytes the dialog wrote to the
    // line.
    std::string LineText() const
    {
        const auto bytes = m_line->Received();
        return std::string(bytes.begin(), bytes.end());
    }
    // The opposite direction, the emulator's replies; it helps to explain a failed identification.
    std::string SentText() const
    {
        const auto bytes = m_line->Sent();
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> Flash()
    {
        // The lambda returns by value, so the copy is made inside Locked and the test never holds
        // a reference into an emulator that may still be working.
        return m_line->Locked([this] { return m_loader->Loader().Flash(); });
    }
    // Major and minor version as the module now has them, the minor as hex digits, so 1.05 is {1,
    // 0x05}.
    std::array<uint8_t, 2> ModuleSoftware()
    {
        return m_line->Locked(
            [this] { return std::array<uint8_t, 2>{m_module->Config().softwareMajor, m_module->Config().softwareMinor}; });
    }
    // Restarts of the module; the standard end record gets no reply, so the
    // module may still be taking it when the run has ended.
    unsigned Restarts(unsigned expected = 1)
    {
        auto count = [this] { return m_line->Locked([this] { return m_loader->Restarts(); }); };
        // Waits until at least `expected` restarts have happened or the time is up, then counts
        // afresh, so a surplus restart shows too. With 0 the condition holds at once. A test that
        // expects none but keeps the default of 1 waits out the full time, which gives a late
        // restart the chance to appear.
        WaitUntil([&] { return count() >= expected; }, 2000);
        return count();
    }
    std::vector<std::string> LoaderRecords()
    {
        return m_line->Locked([this] { return m_loader->Loader().Received(); });
    }
    // "TR02T1.05" -> {1, 0x05}: the digit before the dot and the two after it.
    static std::array<uint8_t, 2> VersionOfName(const std::string& name)
    {
        // The last dot counts, and two characters must follow it. "x1.05" has its dot at 2 and a
        // size of 5, so 2 + 3 just fits and the result is {1, 0x05}; "1.5" is too short and
        // "nodigits" has no dot, and both give {0, 0}.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 3 > name.size()) return {0, 0};
        // Base 16 keeps the digits as written, "10" becoming 0x10, to match the form of the
        // module's minor version. Two characters that don't start with a hex digit would make stoi
        // throw.
        return {static_cast<uint8_t>(name[dot - 1] - '0'),
                static_cast<uint8_t>(std::stoi(name.substr(dot + 1, 2), nullptr, 16))};
    }
    // Set by Start, read by Connect: true keeps the version the test chose for the restarted
    // module.
    bool m_newSoftwareGiven = false;
    // Difference to the counter noted at the end of Connect, so pauses of the identification there
    // don't count.
    unsigned long long SleptDuringRun() const { return m_wnd.sleptMs - m_sleptBefore; }

    // The end step ran: a new Connect is needed.
    void ExpectEndStep()
    {
        // Update must be off and the version list empty, while Connect, Exit and the base unit
        // choice are usable again. A run that stops early has to end in this state as well, which
        // is why the fault table calls this too.
        EXPECT_FALSE(m_wnd.Enabled(IDC_UPDATE));
        EXPECT_TRUE(m_wnd.Enabled(IDC_EXIT));
        EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
        EXPECT_TRUE(m_wnd.Enabled(IDC_BASE_UNIT));
        EXPECT_FALSE(m_wnd.Visible(IDC_STATUS));
        EXPECT_TRUE(m_wnd.Entries(IDC_VERSION).empty());
        EXPECT_EQ(m_dlg->Module().m_strDevice, "");
        // The run works in the update directory, so this shows that it went back to the program
        // directory. Canonical puts the expected path in resolved form, which the open file check
        // after it also needs.
        EXPECT_EQ(CurrentDirectory(), Canonical(m_tree.Root()));
        EXPECT_TRUE(OpenFilesBelow(Canonical(m_tree.Root())).empty()) << "the data file is closed";
        EXPECT_EQ(m_wnd.cursor, CursorShape::Arrow);
    }

    TempTree m_tree;
    FakeWindow m_wnd;
    // Declared after the window it is built on, so it is destroyed before the window even without
    // TearDown.
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
    std::shared_ptr<sim::ModuleEmulator> m_module;
    std::shared_ptr<sim::BootLoaderHandler> m_loader;
    std::unique_ptr<sim::SerialSim> m_line;
    // Copy of the setup given to Start; Connect derives the directory, type and revision from it.
    ModuleSetup m_setup;
    unsigned long long m_sleptBefore = 0;
    int m_dispatchesDuringRun = 0;
    // True once Exit, Update or the version list was seen enabled during a dispatch of the run.
    bool m_controlsEnabledDuringRun = false;
};

// ---- The flash image against srec_cat -----------------------------------------

struct ImageCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    bool extended;
    bool lowerCase;
    uint16_t start;
    unsigned records;
    unsigned size;
};

// Gives the whole fixture to each table entry, so every layout starts with a fresh module, window
// and directory.
class FlashImageTest : public UpdateRunTest, public ::testing::WithParamInterface<ImageCase> {};

// The same file takes two routes: through the dialog and the line into the emulated flash, and
// through srec_cat into a reference image. The reference does not depend on the project's own
// record handling.
TEST_P(FlashImageTest, EqualsTheDecodingOfTheSameRecordsBySrecCat)
{
    const ImageCase& c = GetParam();
    ModuleSetup setup;
    setup.extended = c.extended;
    sim::BootLoaderConfig boot;
    boot.newSoftware = {1, 0x05};
    Start(setup, boot);
    DataFileSpec spec;
    spec.records = SequentialRecords(c.start, c.records, c.size, c.records);
    spec.lowerCase = c.lowerCase;
    const std::string file = DataFileText(spec);
    // The second file holds header lines alone. It gives the list another entry, so choosing the
    // right file depends on the selection.
    Connect({{"TR02T1.05", file}, {"TR02T1.03", "TR02T\n2\n;\n"}}, "TR02T1.05");
    // The pauses of the programming alone: the look at the module after it
    // (whose identification pauses too) has tests of its own.
    m_dlg->SetVerifyAfterUpdate(false);
    m_wnd.answers = {BoxAnswer::Yes};  // update another: yes

    Update();

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, "Do you wish to update another TR02T ?"}));
    EXPECT_EQ(m_wnd.boxes[0].caption, "Attention");
    EXPECT_EQ(m_wnd.boxes[0].icon, BoxIcon::Information);
    // The reference covers 0x10000 bytes, the full range of a 16-bit record address.
    const auto decoded = DecodeWithSrecCat(RecordsForDecoder(file), 0x10000, m_tree.Root());
    ASSERT_TRUE(decoded.has_value()) << "srec_cat could not decode the records";
    const std::vector<uint8_t> flash = Flash();
    // Has to stop the test on a mismatch: std::mismatch below walks both images by the length of
    // the first.
    ASSERT_EQ(flash.size(), decoded->size());
    // Compared as a plain condition so that a failure prints the first differing address, not two
    // whole images.
    EXPECT_TRUE(flash == *decoded) << "first difference at 0x" << std::hex
                                   << (std::mismatch(flash.begin(), flash.end(), decoded->begin()).first - flash.begin());
    // The module came back with the new software.
    EXPECT_EQ(Restarts(), 1u);
    EXPECT_EQ(ModuleSoftware(), (std::array<uint8_t, 2>{1, 0x05}));
    // No type 05 record reached the line.
    for (const std::string& record : LoaderRecords()) {
        // A record reads ":" + 2 count digits + 4 address digits + 2 type digits, which puts the
        // type at positions 7 and 8. The length test keeps compare within the record.
        EXPECT_FALSE(record.size() >= 9 && record.compare(7, 2, "05") == 0) << record;
    }
    EXPECT_EQ(LineText().find("EEEEEEEE"), std::string::npos);
    EXPECT_EQ(LineText().find("eeeeeeee"), std::string::npos);
    // Controls stayed disabled while the run pumped messages; the only pause is the 250 ms before programming.
    EXPECT_GT(m_dispatchesDuringRun, 0);
    EXPECT_FALSE(m_controlsEnabledDuringRun);
    // Exact, so a pause added to the programming fails here. It holds because the look at the
    // module afterwards is switched off above.
    EXPECT_EQ(SleptDuringRun(), 250u);
    EXPECT_FALSE(m_wnd.ended);
    ExpectEndStep();
}

// The extended entries differ in how records meet the 64-byte pages. From 0x0008 the fourth record
// covers 0x0038 to 0x0047 and crosses 0x0040. With 43 bytes from 0x2011 the second covers 0x203C
// to 0x2066 and crosses 0x2040. With 32 bytes from 0x4000 two records fill a page exactly and none
// crosses.
INSTANTIATE_TEST_SUITE_P(
    Images, FlashImageTest,
    ::testing::Values(ImageCase{"Standard", false, false, 0x0000, 160, 16},
                      ImageCase{"StandardLowerCaseDigits", false, true, 0x1003, 60, 16},
                      // Records of 16 bytes from 0x0008: every fourth one crosses a page.
                      ImageCase{"ExtendedSplitsAtPages", true, false, 0x0008, 96, 16},
                      ImageCase{"ExtendedLowerCase", true, true, 0x2011, 24, 43},
                      ImageCase{"ExtendedAligned", true, false, 0x4000, 24, 32}),
    [](const ::testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.name); });

// ---- What goes over the line -----------------------------------------------------

class ExtendedLineTest : public UpdateRunTest {
protected:
    // Runs a complete extended update whose file has a single data record, and returns all the
    // dialog sent during it. The file is written with lower-case digits, so digits the tool writes
    // itself can be told apart.
    std::string RunWithOneRecord(uint16_t address, const std::vector<uint8_t>& data)
    {
        ModuleSetup setup;
        setup.extended = true;
        Start(setup);
        DataFileSpec spec;
        spec.lowerCase = true;
        spec.skippedEvery = 0;
        spec.records = {{address, data}};
        Connect({{"TR02T1.05", DataFileText(spec)}}, "TR02T1.05");
        // The bytes of the programming alone; the look at the module after it has tests of its own.
        m_dlg->SetVerifyAfterUpdate(false);
        m_wnd.answers = {BoxAnswer::Yes};
        Update();
        EXPECT_EQ(BoxTexts().at(0), kSuccess);
        return LineText();
    }
};

TEST_F(ExtendedLineTest, RecordAt0038GoesOutAsTwoPartsOfEightBytes)
{
    // Values from 0xA0 to 0xAF put a letter in each byte, which makes the letter case of copied
    // digits visible.
    std::vector<uint8_t> data(16);
    for (unsigned i = 0; i < 16; ++i) {
        data[i] = static_cast<uint8_t>(0xA0 + i);
    }
    // The 16 bytes cover 0x0038 to 0x0047. The page ends at 0x003F, so 8 bytes belong to each side
    // and the second part starts at 0x0040.
    const std::string line = RunWithOneRecord(0x0038, data);
    // The type and data digits copied from the record keep their lower case;
    // count, address and checksum written by the tool are upper case; no line end.
    const std::string first = ":08003800a0a1a2a3a4a5a6a7" +
                              HexRecordLine(0, 0x0038, {data.begin(), data.begin() + 8}, false).substr(25);
    // Position 25 is where the checksum starts: 9 characters of colon, count, address and type,
    // then 16 data digits. The helper thus supplies the checksum in upper case while the rest is
    // spelled out.
    const std::string second = ":08004000a8a9aaabacadaeaf" +
                               HexRecordLine(0, 0x0040, {data.begin() + 8, data.end()}, false).substr(25);
    // Checks the helper against a worked value: 0x08 + 0x38 is 0x40, the data add up to 0x51C, and
    // the low byte of the total is 0x5C. Its two's complement is 0xA4.
    EXPECT_EQ(first, ":08003800a0a1a2a3a4a5a6a7A4");
    EXPECT_NE(line.find(first + second + ":0200000280007c\r\n"), std::string::npos) << line;
    // The bytes just outside the record still read 0xFF, the erased state, so neither part was
    // written beyond its range.
    EXPECT_EQ(Flash()[0x37], 0xFF);
    EXPECT_EQ(Flash()[0x38], 0xA0);
    EXPECT_EQ(Flash()[0x47], 0xAF);
    EXPECT_EQ(Flash()[0x48], 0xFF);
}

TEST_F(ExtendedLineTest, RecordAt0030IsSentAsReadAndClosedWithChecksumAndReset)
{
    // From 0x0030, 16 bytes end at 0x003F, the last byte of the page, so the record fits exactly
    // and must not be split.
    const std::vector<uint8_t> data(16, 0x5C);
    const std::string line = RunWithOneRecord(0x0030, data);
    const std::string asRead = HexRecordLine(0, 0x0030, data, true) + "\n";
    // An unsplit record keeps its line end and its lower-case checksum, unlike the parts of a
    // split one. The reset record follows the checksum record directly.
    EXPECT_NE(line.find(asRead + ":0200000280007c\r\n:00000008f8\r\n"), std::string::npos) << line;
    // In the extended protocol the file's end record is not passed on; the reset record closes the
    // programming.
    EXPECT_EQ(line.find(":00000001"), std::string::npos);
    EXPECT_EQ(Restarts(), 1u);
}

TEST_F(UpdateRunTest, StandardProtocolSendsRecordsAsReadAndClosesWithTheEndRecord)
{
    Start(ModuleSetup{});
    DataFileSpec spec;
    spec.records = SequentialRecords(0x0038, 3, 16);
    // The expected text is built from spec.records alone, so whatever this setting adds to the
    // file must not reach the line.
    spec.skippedEvery = 2;
    spec.endText = ":00000001ff";
    // The file has CR LF line ends, while the expected line text has a bare LF after each record:
    // the carriage return must not be sent.
    spec.crlf = true;
    const std::string file = DataFileText(spec);
    Connect({{"TR02T1.05", file}}, "TR02T1.05");
    // The bytes of the programming alone; the look at the module after it has tests of its own.
    m_dlg->SetVerifyAfterUpdate(false);
    m_wnd.answers = {BoxAnswer::Yes};
    Update();
    ASSERT_EQ(BoxTexts().at(0), kSuccess);
    // Waiting for the restart also makes sure that the unanswered end record has arrived before
    // the log is read.
    ASSERT_EQ(Restarts(), 1u);
    std::string expected = ":0204000301f8fe";  // erase request C, after the software version query
    for (const HexRecordSpec& r : spec.records) {
        expected += HexRecordLine(0, r.address, r.data, false) + "\n";
    }
    expected += ":00000001ff\n";
    const std::string line = LineText();
    // Keeps the subtraction below from wrapping around when less was sent than expected.
    ASSERT_GE(line.size(), expected.size());
    // Compares the tail alone, since the version query goes out before the erase request.
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected);
}

TEST_F(UpdateRunTest, StatusTextsOfTheControllerStep)
{
    Start(ModuleSetup{});
    DataFileSpec spec;
    spec.records = SequentialRecords(0, 4, 16);
    Connect({{"TR02T1.05", DataFileText(spec)}}, "TR02T1.05");
    m_wnd.answers = {BoxAnswer::Yes};
    Update();
    const auto& history = m_wnd.Control(IDC_STATUS).textHistory;
    const std::vector<std::string> expected = {"erasing controller flash...", "wait for programming flash...",
                                               "programming controller flash..."};
    // The three texts must appear directly after one another; another status text between them
    // fails the test.
    auto it = std::search(history.begin(), history.end(), expected.begin(), expected.end());
    EXPECT_NE(it, history.end());
    EXPECT_EQ(m_wnd.GetProgressPos(IDC_PROGRESS), 0);
}

// ---- Version questions ----------------------------------------------------------

TEST_F(UpdateRunTest, SameVersionAnsweredNoLeavesTheModuleUntouched)
{
    // The module already has the version that the name "x1.05" gives. The prefix is not the module
    // type, so the digits around the dot decide.
    Start(ModuleSetup{.major = 1, .minor = 0x05});
    DataFileSpec spec;
    spec.records = SequentialRecords(0, 4, 16);
    Connect({{"x1.05", DataFileText(spec)}}, "x1.05");
    m_wnd.answers = {BoxAnswer::No};
    Update();
    ASSERT_EQ(m_wnd.boxes.size(), 1u);
    EXPECT_EQ(m_wnd.boxes[0].text,
              "This software version is already\nprogrammed to the controller flash.\nDo you want to overwrite it ?");
    EXPECT_EQ(m_wnd.boxes[0].caption, "Version conflict");
    EXPECT_EQ(m_wnd.boxes[0].icon, BoxIcon::Warning);
    // Not even a query goes out: the question is decided from what the identification had found.
    EXPECT_EQ(LineText(), "");
    // An erase would have left 0xFF here.
    EXPECT_EQ(Flash()[0], 0x00);
    ExpectEndStep();
}

TEST_F(UpdateRunTest, OlderVersionAnsweredYesIsProgrammed)
{
    // Minor 0x10 against 0x05: 1.10 is newer than 1.05, so the file counts as the older one.
    Start(ModuleSetup{.major = 1, .minor = 0x10});
    DataFileSpec spec;
    spec.records = SequentialRecords(0, 4, 16);
    Connect({{"TR02T1.05", DataFileText(spec)}}, "TR02T1.05");
    // Three boxes but two answers: one for the overwrite question and one for updating another
    // module. The success box asks nothing.
    m_wnd.answers = {BoxAnswer::Yes, BoxAnswer::Yes};
    Update();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "The selected software version is older\nthan the one already programmed to the controller "
                              "flash.\n Do you whish to overwrite the newer version ?",
                              kSuccess, "Do you wish to update another TR02T ?"}));
    EXPECT_EQ(Restarts(), 1u);
}

// The window reads the module back after its update, as the terminal does:
// a module back on its old firmware, or one that no longer answers at 19200,
// gets a box that says what it reports and the failure box, never the
// success box.
TEST_F(UpdateRunTest, TheWindowReadsTheModuleBackAfterTheUpdate)
{
    // The programming goes through in all cases; they differ in what the module does after its
    // restart, and so in the boxes and the verdict.
    struct Case {
        const char* name;
        std::array<uint8_t, 2> after;  // the module's version after its restart
        bool silent;                   // answers nothing after its restart
        std::vector<std::string> boxes;
        VerdictKind verdict;
        int result;
    } cases[] = {
        {"back with the file's version", {1, 0x05}, false, {kSuccess, "Do you wish to update another TR02T ?"},
         VerdictKind::Updated, 0},
        {"back on its old version", {1, 0x04}, false,
         {"the module reports TR02T V1.04 after the update, not the version of TR02T1.05\nError Code: 3001", kFailure,
          "Do you wish to update another TR02T ?"},
         VerdictKind::Failed, 3001},
        {"silent at 19200", {1, 0x05}, true,
         {"the module could not be identified after the update; it may not run the new firmware\nError Code: 3002",
          kFailure, "Do you wish to update another TR02T ?"},
         VerdictKind::Failed, 3002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's dialog must be gone before the window it was built on is replaced in
        // the next statement.
        TearDown();
        m_wnd = FakeWindow();
        sim::BootLoaderConfig boot;
        boot.newSoftware = c.after;
        // Shared by two callbacks that stay with the emulator after this pass of the loop, hence
        // the shared pointer. It is atomic because the emulator may run alongside the test.
        auto restarted = std::make_shared<std::atomic<bool>>(false);
        boot.onRestart = [restarted](const std::vector<uint8_t>&) { *restarted = true; };
        Start(ModuleSetup{}, boot);
        if (c.silent) {
            // Replies are emptied once the restart has happened, so erasing and programming are
            // answered as usual and the read-back alone meets silence.
            m_line->SetReplyFilter([restarted](std::vector<uint8_t>& reply) {
                if (*restarted) reply.clear();
            });
        }
        DataFileSpec spec;
        spec.records = SequentialRecords(0, 4, 16);
        Connect({{"TR02T1.05", DataFileText(spec)}}, "TR02T1.05");
        m_wnd.answers = {BoxAnswer::Yes};
        Update();
        EXPECT_EQ(BoxTexts(), c.boxes);
        // Must stop the test if there is no verdict, because the next lines dereference it.
        ASSERT_TRUE(m_dlg->LastVerdict());
        EXPECT_EQ(m_dlg->LastVerdict()->kind, c.verdict);
        EXPECT_EQ(m_dlg->LastVerdict()->result, c.result);
        // One restart even in the failed cases: the failure comes from the read-back, not from the
        // programming.
        EXPECT_EQ(Restarts(), 1u);
    }
}

// A list entry without digits: no version question, no controller step, and
// the module type's first image step (here the TR57's FPGA) starts at once,
// without waiting for a restart that no programming caused.
TEST_F(UpdateRunTest, VersionZeroSkipsQuestionsAndTheController)
{
    // The file chosen below has no dot in its name, so its version counts as zero.
    Start(ModuleSetup{.type = "TR57A"});
    auto fpga = std::make_shared<sim::FpgaHandler>();
    // The line is already running, so the handler is added through Locked.
    m_line->Locked([&] { m_module->AddHandler(fpga); return 0; });
    std::string image(130, '\0');
    // The factor 7 is odd, so no value repeats within 256 bytes; a lost or swapped block would
    // change the received image.
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 7 + 1);
    }
    m_tree.MakeFile("MPEGDecoder/FPGA$1_06.bin", image);
    DataFileSpec spec;
    spec.type = "TR57A";
    // The path is relative to the update directory "TR57A_2": one step up leads to the root, where
    // MPEGDecoder was created.
    spec.line2 = "..\\MPEGDecoder\\FPGA$1_06.bin";
    spec.records = SequentialRecords(0, 4, 16);
    Connect({{"nodigits", DataFileText(spec)}}, "nodigits");
    m_wnd.answers = {BoxAnswer::Yes};
    Update();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, "Do you wish to update another TR57A ?"}));
    EXPECT_EQ(LineText().rfind(":0100000509F1", 0), 0u) << "the FPGA version query is the first thing sent";
    EXPECT_EQ(Restarts(), 0u);
    // The only restart awaited is the FPGA's own, for its read-back.
    const auto& status = m_wnd.Control(IDC_STATUS).textHistory;
    const auto compare = std::find(status.begin(), status.end(), "compare FPGA version...");
    // Searches the texts before the comparison step; getting `compare` back means the waiting text
    // was not among them. Had the comparison text never been shown, the whole history would be
    // searched.
    EXPECT_EQ(std::find(status.begin(), compare, "waiting for controller reset..."), compare);
    EXPECT_EQ(m_line->Locked([&] { return fpga->Image(); }), std::vector<uint8_t>(image.begin(), image.end()));
    ExpectEndStep();
}

// The whole serial road of a TR42E: controller, then its FPGA, then its swid
// decoder, each image as the emulated device received it.
TEST_F(UpdateRunTest, ControllerThenFpgaThenDecoder)
{
    // The erase kind is looked up for the family and must suit boot version 1, the default in
    // ModuleSetup.
    Start(ModuleSetup{.type = "TR42E", .erase = sim::EraseKindOfFamily("TR42E", 1)});
    auto fpga = std::make_shared<sim::FpgaHandler>();
    auto decoder = std::make_shared<sim::PassThroughDecoder>();
    m_line->Locked([&] {
        m_module->AddHandler(fpga);
        m_module->AddHandler(decoder);
        return 0;
    });
    std::string fpgaImage(150, '\0');
    for (size_t i = 0; i < fpgaImage.size(); ++i) {
        fpgaImage[i] = static_cast<char>(i * 5 + 3);
    }
    // The size and the first four bytes belong together: 260 is 0x0104, stored high byte first.
    // Changing the size means changing those bytes too.
    std::string decoderImage(260, '\0');
    for (size_t i = 0; i < decoderImage.size(); ++i) {
        decoderImage[i] = static_cast<char>(i * 11 + 1);
    }
    // The decoder's own length field: 260 = 00 00 01 04.
    decoderImage[0] = 0;
    decoderImage[1] = 0;
    decoderImage[2] = 1;
    decoderImage[3] = 4;
    m_tree.MakeFile("MPEGDecoder/FPGA$1_06.bin", fpgaImage);
    m_tree.MakeFile("MPEGDecoder/dec$1_05.BIN", decoderImage);  // another letter case than the header's
    DataFileSpec spec;
    spec.type = "TR42E";
    spec.line2 = "..\\MPEGDecoder\\FPGA$1_06.bin";
    spec.line3 = "..\\MPEGDecoder\\DEC$1_05.bin";
    spec.records = SequentialRecords(0, 4, 16);
    Connect({{"TR42E1.05", DataFileText(spec)}}, "TR42E1.05");
    m_wnd.answers = {BoxAnswer::Yes};
    Update();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, "Do you wish to update another TR42E ?"}));
    // The FPGA and decoder steps must not add a restart of the controller.
    EXPECT_EQ(Restarts(), 1u);
    EXPECT_EQ(m_line->Locked([&] { return fpga->Image(); }), std::vector<uint8_t>(fpgaImage.begin(), fpgaImage.end()));
    EXPECT_EQ(m_line->Locked([&] { return decoder->Image(); }),
              std::vector<uint8_t>(decoderImage.begin(), decoderImage.end()));
    ExpectEndStep();
}

TEST_F(UpdateRunTest, NoToUpdateAnotherEndsTheProgramAfterTheEndStep)
{
    Start(ModuleSetup{});
    DataFileSpec spec;
    spec.records = SequentialRecords(0, 4, 16);
    Connect({{"TR02T1.05", DataFileText(spec)}}, "TR02T1.05");
    // This answers the question about another module, as the success box takes no answer.
    m_wnd.answers = {BoxAnswer::No};
    Update();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, "Do you wish to update another TR02T ?"}));
    EXPECT_TRUE(m_wnd.ended);
    // Ending the program gives up the port. ExpectEndStep is not used here; the parts of it that
    // matter are checked one by one.
    EXPECT_EQ(m_dlg->Port(), nullptr);
    // The end step still ran.
    EXPECT_TRUE(m_wnd.Entries(IDC_VERSION).empty());
    EXPECT_FALSE(m_wnd.Enabled(IDC_UPDATE));
    EXPECT_FALSE(m_wnd.Visible(IDC_STATUS));
    EXPECT_EQ(CurrentDirectory(), Canonical(m_tree.Root()));
}

TEST_F(UpdateRunTest, Tr424IsNamedTr42Slash44AndErasedWithRequestB)
{
    ModuleSetup setup;
    setup.type = "TR424";
    setup.bootMajor = 2;
    setup.erase = sim::EraseKind::BCurrent;
    Start(setup);
    DataFileSpec spec;
    spec.type = "TR424";
    spec.records = SequentialRecords(0, 4, 16);
    Connect({{"TR4241.05", DataFileText(spec)}}, "TR4241.05");
    // Checked before the run, because the end step clears the device name.
    EXPECT_EQ(m_dlg->Module().m_strDevice, "TR42/44 V1.04");
    m_wnd.answers = {BoxAnswer::Yes};
    Update();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSuccess, "Do you wish to update another TR42/44 ?"}));
    // The erase request for this family, different from the ":0204000301f8fe" expected for the
    // TR02T above.
    EXPECT_NE(LineText().find(":021000030100ea"), std::string::npos);
}

// ---- Fault table -------------------------------------------------------------------

enum class FileFault { None, Missing, TwoLines, OtherType, OtherRevision, NoEndRecord };

// One fault and how it must show. The entries below are initialised by position, so a new field
// belongs at the end with a default value.
struct FaultCase {
    const char* name;
    bool extended;
    FileFault file;
    sim::BootLoaderConfig boot;
    std::vector<std::string> messages;  // the boxes before the summary
    bool reports;                       // true: summary and question follow; false: the run stops
    unsigned recordsTaken;              // data records the boot loader saw (when it matters; ~0u: any)
    int escapeAtQuery = 0;              // > 0: Escape pressed at this query of the key during the run
    bool otherFamily = false;           // the boot loader answers the erase request of another family
};

// Starts from the default configuration and lets the table entry change just the fields it needs.
// The parameter is a plain function pointer, so the lambdas passed in can't capture anything.
sim::BootLoaderConfig Boot(void (*change)(sim::BootLoaderConfig&))
{
    sim::BootLoaderConfig config;
    change(config);
    return config;
}

class FaultTest : public UpdateRunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ShowsItsMessageAndEndsAsItShould)
{
    const FaultCase& c = GetParam();
    ModuleSetup setup;
    setup.extended = c.extended;
    if (c.otherFamily) {
        // The dialog still sends request C for a TR02T, which a boot loader of kind A leaves
        // unanswered.
        setup.erase = sim::EraseKind::A;
    }
    Start(setup, c.boot);
    DataFileSpec spec;
    // Eight records of 16 bytes cover 0x0100 to 0x017F, which is pages 4 and 5 of 64 bytes. None
    // crosses a page, so in the extended protocol too the count of records taken matches the count
    // in the file.
    spec.records = SequentialRecords(0x0100, 8, 16);
    spec.skippedEvery = 3;
    switch (c.file) {
    case FileFault::OtherType: spec.type = "TR49M"; break;
    case FileFault::OtherRevision: spec.line2 = "3"; break;
    case FileFault::NoEndRecord: spec.endRecord = false; break;
    default: break;
    }
    std::string text = DataFileText(spec);
    if (c.file == FileFault::TwoLines) {
        text = "TR02T\r\n2\r\n";
    }
    Connect({{"TR02T1.05", text}}, "TR02T1.05");
    if (c.file == FileFault::Missing) {
        // Removed after Connect, so the file is listed and selected but gone when the run opens
        // it. The bare name works because the update directory is current at this point.
        ASSERT_EQ(unlink("TR02T1.05"), 0);
    }
    if (c.escapeAtQuery > 0) {
        // Counted from the queries made so far, so the number in the table refers to the run
        // alone. The script compares for equality and so reports the key at a single query.
        const int at = m_wnd.escapeQueries + c.escapeAtQuery;
        m_wnd.escapeScript = [at](int query) { return query == at; };
    }
    m_wnd.answers = {BoxAnswer::Yes};

    Update();

    std::vector<std::string> expected = c.messages;
    // A run that got as far as programming ends with the failure box and the question about
    // another module; one that stops earlier shows its own messages alone.
    if (c.reports) {
        expected.push_back(kFailure);
        expected.push_back("Do you wish to update another TR02T ?");
    }
    EXPECT_EQ(BoxTexts(), expected);
    for (const FakeBox& box : m_wnd.boxes) {
        EXPECT_NE(box.caption, "Attention") << "a failed update reported as success";
        if (box.text == kFailure || box.text.find("Error Code") != std::string::npos) {
            EXPECT_EQ(box.caption, "Error message");
            EXPECT_EQ(box.icon, BoxIcon::Error);
        }
    }
    // Asks with 0 and so doesn't wait: a failed run must not have restarted the module.
    EXPECT_EQ(Restarts(0), 0u);
    // Covers each file fault, from a missing file to a missing end record: nothing may have been
    // sent, not even a query.
    if (c.file != FileFault::None) {
        EXPECT_EQ(LineText(), "") << "the module was touched before the header was accepted";
    }
    if (c.recordsTaken != ~0u) {
        EXPECT_EQ(m_line->Locked([this] { return m_loader->Loader().DataRecords(); }), c.recordsTaken);
    }
    EXPECT_FALSE(m_wnd.ended);
    ExpectEndStep();
}

const std::string kEnd41 = "Unexpected end of data file TR02T1.05 !\nError Code: 41";
// The second box after an erase error; the first one names the specific cause.
const std::string kErase50 = "Could not erase flash !\nError Code: 50";
const std::string kTimeout61 = "Time out while controller flash programming !\nError Code: 61";

// Erase faults stop the run with no records taken; record faults are reported with the summary. An
// error letter at record 3 leaves 3 taken, while silence after record 3 gives 4, because the
// fourth still arrives and just gets no reply. With an unanswered closing all 8 were taken and
// both closing requests bring a box.
INSTANTIATE_TEST_SUITE_P(
    Failures, FaultTest,
    ::testing::Values(
        FaultCase{"FileMissing", false, FileFault::Missing, {}, {"Could not open data file TR02T1.05 !\nError Code: 40"}, false, 0},
        FaultCase{"HeaderShort", false, FileFault::TwoLines, {}, {kEnd41}, false, 0},
        FaultCase{"WrongType", false, FileFault::OtherType, {}, {"Data file not for this module type !\nError Code: 42"}, false, 0},
        FaultCase{"WrongRevision", false, FileFault::OtherRevision, {},
                  {"Data file TR02T1.05 is not for this hardware revision !\nError Code: 43"}, false, 0},
        FaultCase{"EraseChecksum", false, FileFault::None, Boot([](auto& b) { b.eraseLetter = 'C'; }),
                  {"Erasing checksum error !\nError Code: 101", kErase50}, false, 0},
        FaultCase{"EraseAddress", false, FileFault::None, Boot([](auto& b) { b.eraseLetter = 'A'; }),
                  {"Erasing address error !\nError Code: 103", kErase50}, false, 0},
        FaultCase{"EraseBlock", true, FileFault::None, Boot([](auto& b) { b.eraseLetter = 'P'; }),
                  {"Could not erase block in flash !\n Error Code: 102", kErase50}, false, 0},
        FaultCase{"EraseOtherLetter", false, FileFault::None, Boot([](auto& b) { b.eraseLetter = '?'; }),
                  {"Unknown return code !\nError Code: 104", kErase50}, false, 0},
        // A boot loader of another family does not answer request C.
        FaultCase{"EraseUnanswered", false, FileFault::None, {},
                  {"Unknown return code !\nError Code: 104", kErase50}, false, 0, 0, true},
        // The whole file is read before the erase: a file without its end
        // record leaves the module untouched.
        FaultCase{"NoEndRecord", false, FileFault::NoEndRecord, {}, {kEnd41}, false, 0},
        FaultCase{"NoEndRecordExtended", true, FileFault::NoEndRecord, {}, {kEnd41}, false, 0},
        FaultCase{"SilenceAfterRecord3", false, FileFault::None, Boot([](auto& b) { b.silentAfterRecord = 3; }),
                  {kTimeout61}, true, 4},
        // Escape cuts a record: an abort, the module half programmed; the run stops there.
        FaultCase{"EscapeDuringRecords", true, FileFault::None, {},
                  {"Time out while controller flash programming !\nThe update was aborted: the module may be erased\n"
                   "and must be updated again !\nCorrect function of module is no longer guaranteed !"},
                  false, ~0u, 40},
        FaultCase{"LetterA", false, FileFault::None, Boot([](auto& b) { b.letterAtRecord = 3; b.letter = 'A'; }),
                  {"Programming address error !\n Error Code: 203"}, true, 3},
        FaultCase{"LetterC", false, FileFault::None, Boot([](auto& b) { b.letterAtRecord = 3; b.letter = 'C'; }),
                  {"Programming checksum error !\nError Code: 201"}, true, 3},
        FaultCase{"LetterCExtended", true, FileFault::None, Boot([](auto& b) { b.letterAtRecord = 5; b.letter = 'C'; }),
                  {"Programming checksum error !\nError Code: 201"}, true, 5},
        // Page 5 (0x0140 to 0x017F) holds the fifth record.
        FaultCase{"LetterP", true, FileFault::None, Boot([](auto& b) { b.failPages = {5}; }),
                  {"Could not programm byte to flash !\nError Code: 202"}, true, 5},
        FaultCase{"OtherLetter", false, FileFault::None, Boot([](auto& b) { b.letterAtRecord = 1; b.letter = 'Z'; }),
                  {"Unknown return code !\n Error Code: 204"}, true, 1},
        FaultCase{"ClosingUnanswered", true, FileFault::None, Boot([](auto& b) { b.silentClosing = true; }),
                  {"Could not send WriteApplChecksum to controller !\nError Code: 60",
                   "Could not send Reset to controller !\nError Code: 60"},
                  true, 8}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace
