// The MPEG decoder steps (swid, VERS, sub-devices S and g) and the TQ48 FPGA
// as sub-device "^" against emulated decoders behind the emulated module,
// through the real serial layer: the image each device received, the check
// value it judged with its own CRC, the bytes the Parts give, every failure
// message, and the long waits in the fake window's virtual time.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "protocol/flash_commands.h"
#include "protocol/identify.h"
#include "protocol/records.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "subdevices/image_step.h"
#include "tests/support/run_record.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"
#include "workflows/update_run.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes depend on position and seed alone, so a test can build the same image again. The
// product i * 41 repeats every 256 bytes; the exclusive-or with i >> 7 breaks that repeat, so a
// block sent twice or out of place changes the image. With seed 7, byte 0 is 7, byte 1 is 48, and
// byte 256 is 7 ^ 2 = 5 where it would otherwise be 7 again.
Bytes Pattern(size_t length, unsigned seed = 7)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 41 + seed) ^ (i >> 7));
    }
    return bytes;
}

// True when the needle occurs as one unbroken run. That makes it a test of adjacency as well as
// presence: parts joined with Concat must have been sent with no other byte between them.
bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Most significant byte first, the order in which the expected frames carry lengths and CRC
// registers: 17 becomes 00 00 00 11 and 150 becomes 00 00 00 96.
Bytes Big32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Joins the parts in the order given. An expected transmission can so be written as command,
// length, image and check value, and then searched for as a whole.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A CRC computed by zlib, independent of both the program and the emulator. zlib applies the
// initial and the final inversion itself, so tests that expect the raw register take the
// complement of this result.
uint32_t ZlibCrc32(const uint8_t* bytes, size_t count)
{
    return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(count)));
}

// Used on the window's list of pauses, where the number of equal pauses times their length gives
// the waiting time: 100 entries of 75 are 7.5 seconds.
size_t Count(const std::vector<unsigned>& values, unsigned value)
{
    return static_cast<size_t>(std::count(values.begin(), values.end(), value));
}

// Ties the check functions of the emulated decoders to known values before the other tests rely on
// their verdicts. 0xCBF43926 and 0x29B1 are the published results for the digits 1 to 9 of CRC-32
// and of the CRC-16 with polynomial 0x1021 and start value 0xFFFF.
TEST(DecoderEmulator, CrcsAreTheStandardOnes)
{
    const std::string digits = "123456789";
    const auto* d = reinterpret_cast<const uint8_t*>(digits.data());
    // The emulator returns the register without the final inversion, hence the complement here.
    EXPECT_EQ(~sim::DecoderCrc32(d, digits.size()), 0xCBF43926u);
    EXPECT_EQ(sim::SubdeviceCrc16(d, digits.size()), 0x29B1);
    // The program's CRC-32 register is the complement of zlib's.
    const Bytes payload = Pattern(300);
    // Crc32Update takes the length before the data, and the starting register last. Starting from
    // all ones and leaving out the final inversion gives the complement of the zlib value.
    EXPECT_EQ(Crc32Update(payload.size(), payload.data(), 0xFFFFFFFF), ~ZlibCrc32(payload.data(), payload.size()));
}

// The fake window that also lets a test look at each pause and status text as it happens.
class WatchingWindow : public FakeWindow {
public:
    // Keeps changes of the status line, not calls: a text equal to the one already shown is left
    // out. The comparison has to come before the base class is given the new text, or there would
    // be no difference left to see.
    void SetText(int id, const std::string& text) override
    {
        if (id == IDC_STATUS && text != Text(IDC_STATUS)) {
            statuses.push_back(text);
        }
        FakeWindow::SetText(id, text);
    }
    // The callback runs before the base class handles the pause, so what it does, such as pressing
    // Escape or copying the bytes received so far, happens at the start of that pause.
    void Sleep(unsigned ms) override
    {
        if (onSleep) {
            onSleep(ms);
        }
        FakeWindow::Sleep(ms);
    }
    // Status texts in the order they appeared, without immediate repeats. Start() empties the
    // list, so the texts of the dialog's own start-up are not in it.
    std::vector<std::string> statuses;
    // May be empty; then pauses go straight to the base class. It gets the length in milliseconds,
    // by which a test picks out the wait it is interested in.
    std::function<void(unsigned)> onSleep;
};

// A module with one decoder or sub-device, its port opened by the test and
// identified; the test runs the step as the serial run would after its
// controller step, from the module's update folder.
class DecoderStepTest : public ::testing::Test {
protected:
    // Needs m_decoder or m_tq to be set beforehand, as the handlers are attached to the module
    // here. The order matters: the line must run before its slave path can be mapped to COM1, the
    // mapping must exist before the port is opened, and the module must be identified while it is
    // still awake. The test's own observations start from the cleared logs at the end.
    void Start(const std::string& type, bool extended = false)
    {
        sim::ModuleConfig config;
        config.type = type;
        config.extended = extended;
        // Software 1 and 0x05 is the version that the target text spells as V1.05; the two are set
        // separately and have to agree.
        config.softwareMajor = 1;
        config.softwareMinor = 0x05;
        config.speedCode = '0';
        m_module = std::make_shared<sim::ModuleEmulator>(config);
        if (m_decoder) {
            m_module->AddHandler(m_decoder);
        }
        if (m_tq) {
            m_module->AddHandler(m_tq);
        }
        m_line = std::make_unique<sim::SerialSim>(m_module);
        ASSERT_TRUE(m_line->Start());
        // The map is process-wide, so it is reset before COM1 is pointed at this test's line, and
        // TearDown() resets it again.
        ResetComMap(true);
        MapComPort(1, m_line->SlavePath());
        m_dlg = std::make_unique<CTR02UpdateDlg>(wnd);
        wnd.Attach(*m_dlg);
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_dlg->OnInitDialog();
        ASSERT_TRUE(OpenComPort(1, m_port));
        char typeText[16] = {};
        ASSERT_TRUE(GetModuleType(m_port.get(), typeText));  // also the protocol variant
        ASSERT_EQ(IsExtendedProtocol(), extended);
        // The target is filled in by hand instead of through Connect. Its text is what the
        // questions to the user quote, for example TQ42A V1.05.
        target.m_strDevice = type + " V1.05";
        target.g_extendedProtocol = extended;
        m_tree.MakeDir("upd");
        // Image paths begin with "..", so the current directory must be a folder beside
        // MPEGDecoder. From upd, the path ..\MPEGDecoder\X leads to MPEGDecoder/X below the root
        // of the tree.
        ASSERT_EQ(chdir(m_tree.Path("upd").c_str()), 0);
        if (m_tq && m_asleepAtStart) {
            // The module has restarted after its controller step: asleep at its bus speed.
            m_line->Locked([&] { m_module->SetSleeping(true); return 0; });
        }
        // Drops the traffic, pauses and texts of opening and identifying. Without this, tests that
        // expect no bytes sent, or an exact number of pauses, would count the set-up as well.
        m_line->ClearLog();
        wnd.sleeps.clear();
        wnd.statuses.clear();
    }
    // Takes things down in the reverse order of their use: the context points to the port and the
    // dialog, and the port is open on the line. Some tests also call it themselves to start again
    // with another device, even before a first Start(), hence the check of m_line. The handlers,
    // the window, the run and the tree are left as they are.
    void TearDown() override
    {
        m_ctx.reset();
        m_port.reset();
        m_dlg.reset();
        if (m_line) {
            m_line->Stop();
        }
        ResetComMap();
    }
    // Writes the image and names it in header line 3 as Windows wrote it.
    std::string Image(const std::string& name, const Bytes& bytes)
    {
        m_tree.MakeFile("MPEGDecoder/" + name, std::string(bytes.begin(), bytes.end()));
        run.line3 = "..\\MPEGDecoder\\" + name + "\n";
        return "..\\MPEGDecoder\\" + name;
    }
    // Reads or changes emulator state through the line's own Locked(). The plain auto return type
    // makes the result a value, so what a test compares afterwards is its own copy and not a
    // reference into the emulator.
    template <class F>
    auto Locked(F&& f)
    {
        return m_line->Locked([&] { return f(); });
    }
    // Tests compare the whole list, which checks the number and order of the boxes along with
    // their texts: one expected text also means that no second box appeared.
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const FakeBox& box : wnd.boxes) {
            texts.push_back(box.text);
        }
        return texts;
    }
    // The expected texts must follow each other directly. Other texts may come before or after
    // them, but one in between makes the result false.
    bool StatusesInOrder(const std::vector<std::string>& expected) const
    {
        return std::search(wnd.statuses.begin(), wnd.statuses.end(), expected.begin(), expected.end()) !=
               wnd.statuses.end();
    }
    // Speed the program's line had when it sent a chunk beginning with `first`.
    std::vector<unsigned> SpeedsOfChunksStartingWith(uint8_t first) const
    {
        std::vector<unsigned> speeds;
        for (const sim::LineChunk& chunk : m_line->Log()) {
            if (chunk.fromProgram && !chunk.bytes.empty() && chunk.bytes[0] == first) {
                speeds.push_back(chunk.lineBaud);
            }
        }
        return speeds;
    }

    // The steps on the fixture's port and module, the dialog as their window.
    StepContext& Ctx()
    {
        if (!m_ctx) {
            m_ctx.emplace(StepContext{m_port.get(), *m_dlg, run, paths});
        }
        return *m_ctx;
    }
    // Enters the step below its opening, with the path given directly: no header line is read and
    // no question about a failed controller step is asked. The return value tells how the step
    // ended; whether the device was programmed is found in the run's record.
    StepEnd Decoder(DecoderVariant variant, const std::string& path)
    {
        return UpdateDecoder(Ctx(), target, variant, path).end;
    }
    StepEnd SubdeviceFpga(const std::string& path)
    {
        return UpdateFpga(Ctx(), target, FpgaVariant::Subdevice, path).end;
    }
    // Enters one level higher than Decoder(): the image name comes from run.line3, and the
    // question and the restart wait of the opening take part.
    StepEnd RunDecoder(DecoderVariant variant) { return RunDecoderStep(Ctx(), target, variant).end; }
    StepEnd RunSubdeviceFpga() { return RunSubdeviceFpgaStep(Ctx(), target).end; }

    // Has an effect only with m_tq, and only if it is changed before Start().
    bool m_asleepAtStart = true;
    WatchingWindow wnd;
    // Carries over when a test restarts the fixture; a test that needs an empty record assigns a
    // new one.
    UpdateRun run;
    ComPortHandle m_port;
    ModuleTarget target;
    ProgramPaths paths;
    // Optional because a StepContext needs a port and a dialog at the moment it is made.
    std::optional<StepContext> m_ctx;
    TempTree m_tree;
    // This and m_tq are set by the derived fixtures before Start(); the one left null is not
    // attached. Tests keep using them afterwards to ask what the device received.
    std::shared_ptr<sim::PassThroughDecoder> m_decoder;
    std::shared_ptr<sim::TqSubdeviceHandler> m_tq;
    std::shared_ptr<sim::ModuleEmulator> m_module;
    std::unique_ptr<sim::SerialSim> m_line;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
};

// ---- swid: text commands through the controller at 19200 baud ----------------

class SwidTest : public DecoderStepTest {
protected:
    // The config is taken by value and its kind is overwritten, so a test fills in just the
    // behaviour it wants to differ.
    void StartSwid(sim::DecoderConfig config = {})
    {
        config.kind = sim::DecoderKind::Swid;
        m_decoder = std::make_shared<sim::PassThroughDecoder>(config);
        Start("TR42E");
    }
    // A decoder image: its own first four bytes give its whole length.
    static Bytes SwidImage(size_t length)
    {
        Bytes image = Pattern(length, 3);
        const Bytes head = Big32(static_cast<uint32_t>(length));
        std::copy(head.begin(), head.end(), image.begin());
        return image;
    }
};

// The 300 bytes go out as 128, 128 and 44. The default emulated decoder has another version than
// the 1_05 in the file name, so the step has to program it and then ask for the version again.
TEST_F(SwidTest, ImageGoesOutAfterBootAndTheNewVersionIsConfirmed)
{
    StartSwid();
    const Bytes image = SwidImage(300);
    const std::string path = Image("DEC$1_05.bin", image);
    EXPECT_EQ(Decoder(DecoderVariant::Swid, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(LastOutcome(run), StepOutcome::Programmed);
    EXPECT_EQ(Locked([&] { return m_decoder->Image(); }), image);
    EXPECT_EQ(Locked([&] { return m_decoder->SyncBytes(); }), 10u);
    EXPECT_EQ(Locked([&] { return m_decoder->Programmed(); }), 1u);

    const Bytes sent = m_line->Received();
    const std::string text(sent.begin(), sent.end());
    // Searching backwards from position 0 can match only at the very start, so nothing was sent
    // before this record. Its last byte makes the sum zero: 01 + 03 + 02 = 06, and 06 + FA = 100
    // in hex.
    EXPECT_EQ(text.rfind(":0100000302fa", 0), 0u) << "the pass-through command comes first";
    // Boot command, ten synchronising bytes and the first piece of the image in one run: nothing
    // may slip in between, such as a repeated version query.
    EXPECT_TRUE(Contains(sent, Concat({Bytes{'b', 'o', 'o', 't', '\r'}, Bytes(10, 'U'), Bytes(image.begin(), image.begin() + 128)})));
    // 300 bytes are 2 pieces of 128 for the bar, then a short third.
    const auto& progress = wnd.Control(IDC_PROGRESS).progressHistory;
    // The history is copied into bytes so that Contains() can search it; percentages fit into a
    // byte. 300 / 128 is 2, so the bar moves by 50, and the short third piece leaves it at 100
    // before it is cleared.
    EXPECT_TRUE(Contains(Bytes(progress.begin(), progress.end()), {0, 50, 100, 100, 0}));
    EXPECT_EQ(Count(wnd.sleeps, 75), 100u);
    EXPECT_TRUE(StatusesInOrder({"waiting for MPEG Module...", "waiting for controller reset...",
                                 "compare mpeg decoder version...", "set mpeg decoder update mode...",
                                 "programming mpeg decoder flash...", "waiting for new start of mpeg ...",
                                 "compare mpeg decoder version..."}));
    // Before and after: at least one query each, the decoder busy for a while after its image.
    EXPECT_GE(Locked([&] { return m_decoder->SwidQueries(); }), 2u);
}

// The version in the file name, 1_05, matches the V1.05 the decoder reports. The failed controller
// entry is put in first to tell two readings of the record apart: LastOutcome() sees the newest
// entry, while the verdict looks at the whole run.
TEST_F(SwidTest, InstalledVersionSendsNoImage)
{
    sim::DecoderConfig config;
    config.swidBefore = "V1.05 MPEG-DEC 0815";
    StartSwid(config);
    run.Record("controller", StepOutcome::Failed);
    const std::string path = Image("DEC$1_05.bin", SwidImage(200));
    EXPECT_EQ(Decoder(DecoderVariant::Swid, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(LastOutcome(run), StepOutcome::AlreadyCurrent);
    EXPECT_EQ(SerialVerdict(run), VerdictKind::Failed) << "an installed decoder does not undo the failed controller step";
    const Bytes sent = m_line->Received();
    EXPECT_FALSE(Contains(sent, {'b', 'o', 'o', 't'}));
}

// Same version on both sides as in the test before, but the file name starts with U, and that
// alone makes the step send the image. 140 bytes are one full piece of 128 and a rest of 12.
TEST_F(SwidTest, ForcedNameIsProgrammedAlthoughInstalled)
{
    sim::DecoderConfig config;
    config.swidBefore = "V1.05 MPEG-DEC 0815";
    StartSwid(config);
    const Bytes image = SwidImage(140);
    const std::string path = Image("UDEC$1_05.bin", image);
    EXPECT_EQ(Decoder(DecoderVariant::Swid, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(Locked([&] { return m_decoder->Image(); }), image);
}

// Five queries stay without an answer and the sixth gets one, which ends the asking at once. One
// pause of 150 ms belongs to each query, 900 ms in all.
TEST_F(SwidTest, AnsweredOnlyAtTheSixthQuery)
{
    sim::DecoderConfig config;
    config.swidSilentQueries = 5;
    config.swidBefore = "V1.05 MPEG-DEC 0815";
    StartSwid(config);
    const std::string path = Image("DEC$1_05.bin", SwidImage(200));
    EXPECT_EQ(Decoder(DecoderVariant::Swid, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(Locked([&] { return m_decoder->SwidQueries(); }), 6u);
    EXPECT_EQ(Count(wnd.sleeps, 150), 6u);
}

// The upper limit of the same loop: ten queries, then the box and a stop, as the step cannot tell
// which version is installed.
TEST_F(SwidTest, NeverAnsweredStopsAfterTenQueries)
{
    sim::DecoderConfig config;
    config.silentSwid = true;
    StartSwid(config);
    const std::string path = Image("DEC$1_05.bin", SwidImage(200));
    EXPECT_EQ(Decoder(DecoderVariant::Swid, path), StepEnd::Stop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Could not read MPEG-Version in Update-Mode !!!"});
    EXPECT_EQ(Locked([&] { return m_decoder->SwidQueries(); }), 10u);
}

// The end of a step and its outcome are separate things. The image has been sent by the time this
// fault shows, so the run goes on to its report, but the step is recorded as failed.
TEST_F(SwidTest, OldVersionAfterTheImageIsReportedAsFailure)
{
    sim::DecoderConfig config;
    config.newCodeNotRunning = true;
    StartSwid(config);
    const std::string path = Image("DEC$1_05.bin", SwidImage(200));
    EXPECT_EQ(Decoder(DecoderVariant::Swid, path), StepEnd::Report);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"mpeg decoder returned 'new code not running'  !!!"});
    EXPECT_EQ(LastOutcome(run), StepOutcome::Failed);
}

// The header line and the path are written by hand because Image() would create the file.
TEST_F(SwidTest, MissingImageFile)
{
    StartSwid();
    run.line3 = "..\\MPEGDecoder\\DEC$1_05.bin\n";
    EXPECT_EQ(Decoder(DecoderVariant::Swid, "..\\MPEGDecoder\\DEC$1_05.bin"), StepEnd::Stop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Could not open data file (MPEG) !!!"});
}

// A folder, a FIFO or an empty file in the image's place is refused before
// the decoder is booted for its update (it would be left in its loader).
TEST_F(SwidTest, ImageThatIsNoFileIsRefusedBeforeTheDecoderBoots)
{
    StartSwid();
    // One decoder session serves all three kinds. The received bytes are not cleared between
    // rounds, so the last check for the boot command covers the earlier rounds too; the boxes are
    // cleared, so that each round shows exactly one.
    for (const TempTree::NotAFile kind : kNotAFileKinds) {
        SCOPED_TRACE(NotAFileName(kind));
        m_tree.MakeInstead("MPEGDecoder/DEC$1_05.bin", kind);
        wnd.boxes.clear();
        EXPECT_EQ(Decoder(DecoderVariant::Swid, "..\\MPEGDecoder\\DEC$1_05.bin"), StepEnd::Stop);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"Could not open data file (MPEG) !!!"});
        const Bytes sent = m_line->Received();
        EXPECT_FALSE(Contains(sent, Bytes{'b', 'o', 'o', 't', '\r'}));
    }
}

// ---- VERS: 9600 baud, length, header, 8-byte pieces, CRC-32 register ------------

class VersTest : public DecoderStepTest {
protected:
    // Besides the kind, textMs is overwritten too, so a value given by a test for it has no
    // effect.
    void StartVers(sim::DecoderConfig config = {})
    {
        config.kind = sim::DecoderKind::Vers;
        config.textMs = 20;
        m_decoder = std::make_shared<sim::PassThroughDecoder>(config);
        Start("TR44A");
    }
};

// 20 + 17 bytes: the length 00 00 00 11, the header, pieces of 8, 8 and 1, and
// the CRC-32 register, which the decoder computes itself and accepts.
TEST_F(VersTest, LengthHeaderPiecesAndCrcRegister)
{
    StartVers();
    const Bytes image = Pattern(37, 5);
    const std::string path = Image("1_05.bin", image);
    EXPECT_EQ(Decoder(DecoderVariant::Vers, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(LastOutcome(run), StepOutcome::Programmed);

    const Bytes payload(image.begin() + 20, image.end());
    const uint32_t reg = ~ZlibCrc32(payload.data(), payload.size());
    EXPECT_EQ(Locked([&] { return m_decoder->ReceivedCrc(); }), reg);
    EXPECT_EQ(Locked([&] { return m_decoder->Verdict(); }), 'O');
    EXPECT_EQ(Locked([&] { return m_decoder->Image(); }), image);
    const Bytes startcode{'#', '#', '#', '0', '0', '@', '@'};
    // Start code, length, complete image and check value have to lie directly behind each other.
    // The image here includes its header, although the length before it does not count it.
    EXPECT_TRUE(Contains(m_line->Received(), Concat({startcode, {0x00, 0x00, 0x00, 0x11}, image, Big32(reg)})));
    const Bytes sent = m_line->Received();
    const std::string text(sent.begin(), sent.end());
    // Compares positions in the sent text to fix the order: the version query first, then the
    // restart, then the DDDD that comes before the image.
    EXPECT_LT(text.find("VERS"), text.find("REST"));
    EXPECT_LT(text.find("REST"), text.find("DDDD"));
    // Every decoder byte crossed at 9600 baud (the decoder's UART runs at it).
    for (unsigned speed : SpeedsOfChunksStartingWith('#')) {
        EXPECT_EQ(speed, 9600u);
    }
    EXPECT_TRUE(StatusesInOrder({"programming mpeg decoder flash...", "waiting for 'Data Okay' ...",
                                 "waiting for 'New Code Programming' ...", "waiting for 'Programming Complete' ...",
                                 "waiting for new start of mpeg ...", "waiting for running mpeg ..."}));
    // 37 bytes are 4 pieces of 8 for the bar: 25, 50, 75, 100 (the header is not a piece).
    const auto& progress = wnd.Control(IDC_PROGRESS).progressHistory;
    // The size of a step comes from the whole file, 37 / 8 = 4, so each piece adds 25. The payload
    // of 17 bytes makes just three pieces, 8, 8 and 1, so the bar reaches 75 and is then cleared
    // without showing 100.
    EXPECT_TRUE(Contains(Bytes(progress.begin(), progress.end()), {0, 25, 50, 75, 0}));
    EXPECT_EQ(Count(wnd.sleeps, 2000), 1u);
}

// The decoder confirms the version in the file name, so the restart command that would begin the
// update must be absent. As with swid, the record says already current while the earlier failure
// still decides the verdict.
TEST_F(VersTest, InstalledVersionEchoedSkipsTheImage)
{
    sim::DecoderConfig config;
    config.versBefore = "1.05";
    StartVers(config);
    run.Record("controller", StepOutcome::Failed);
    const std::string path = Image("1_05.bin", Pattern(37));
    EXPECT_EQ(Decoder(DecoderVariant::Vers, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(LastOutcome(run), StepOutcome::AlreadyCurrent); EXPECT_EQ(SerialVerdict(run), VerdictKind::Failed);
    const Bytes sent = m_line->Received();
    EXPECT_FALSE(Contains(sent, {'R', 'E', 'S', 'T'}));
}

// 19 bytes are one short of the 20-byte header, the largest size that must be refused for this
// reason.
TEST_F(VersTest, ImageShorterThanItsHeader)
{
    StartVers();
    const std::string path = Image("1_05.bin", Pattern(19));
    EXPECT_EQ(Decoder(DecoderVariant::Vers, path), StepEnd::Stop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Unexpected end of data file !!!"});
}

// At 9600 baud an image of some kilobytes takes seconds of line time after
// the program's writes have returned; the decoder answers "Data Ok" only
// once its last byte is in. The wait for it counts from when the image can
// have left the port, so a realistic image passes.
TEST_F(VersTest, DataOkWaitCountsFromWhenTheImageHasCrossed)
{
    StartVers();
    const Bytes image = Pattern(6000, 3);
    const std::string path = Image("1_05.bin", image);
    EXPECT_EQ(Decoder(DecoderVariant::Vers, path), StepEnd::Report);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(LastOutcome(run), StepOutcome::Programmed);
    EXPECT_EQ(Locked([&] { return m_decoder->Verdict(); }), 'O');
    EXPECT_EQ(Locked([&] { return m_decoder->Image(); }), image);
}

// The decoder frames with even parity: a line without it (or with odd
// parity) reaches it garbled and its answer is not understood. The parity
// is read from the program's settings of its end of the line.
TEST_F(VersTest, DecoderUnderstandsOnlyALineWithEvenParity)
{
    struct Case {
        int parity;
        bool answered;
    };
    StartVers();
    ComPort* port = m_port.get();
    // The module has to be switched to pass-through while the line still has the speed at which it
    // was identified; the change to the decoder's 9600 baud comes after that.
    ASSERT_TRUE(SetDecoderPassThrough(port));
    ASSERT_TRUE(SetComBaudRate(port, 9600));
    // The good case is last on purpose of the check: it also shows that the decoder still answers
    // after two garbled queries on the same connection.
    for (const Case c : {Case{PARITY_NONE, false}, Case{PARITY_ODD, false}, Case{PARITY_EVEN, true}}) {
        SCOPED_TRACE(c.parity);
        ASSERT_TRUE(SetComParity(port, c.parity));
        // Removes what an earlier round may have left in the input, which could otherwise be read
        // as the answer to this round's query.
        PurgeComInput(port);
        EXPECT_EQ(QueryDecoderVersion(port, "1.04"), c.answered);
    }
}

// One row of the fault table. The fault is a plain function pointer, which a lambda without
// captures converts to; it switches on a single misbehaviour in an otherwise default decoder.
struct VersFault {
    const char* name;
    void (*fault)(sim::DecoderConfig&);
    // Compared as a whole with the text of the box, so spelling, blanks and exclamation marks must
    // be exactly those the program shows.
    const char* message;
    StepEnd end;
};

class VersFaultTest : public VersTest, public ::testing::WithParamInterface<VersFault> {};

// The fault is applied before StartVers() because the emulator is built from the config there. 60
// bytes give a 20-byte header and five full pieces of 8, so the length of the image causes no
// failure of its own.
TEST_P(VersFaultTest, ShowsItsMessage)
{
    sim::DecoderConfig config;
    GetParam().fault(config);
    StartVers(config);
    const std::string path = Image("1_05.bin", Pattern(60));
    // The table holds both ends: a wrong checksum verdict stops the run, while the two faults of
    // the freshly programmed code still lead to the report. In each case the recorded outcome is a
    // failure.
    EXPECT_EQ(Decoder(DecoderVariant::Vers, path), GetParam().end);
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetParam().message});
    EXPECT_EQ(LastOutcome(run), StepOutcome::Failed);
}

// The last argument names the cases after their rows, so a name must be unique and consist of
// characters allowed in a test name.
INSTANTIATE_TEST_SUITE_P(
    Table, VersFaultTest,
    ::testing::Values(
        VersFault{"WrongVerdict", [](sim::DecoderConfig& c) { c.wrongVerdict = true; },
                  "mpeg decoder returned Cheksumerror  !!!", StepEnd::Stop},
        VersFault{"NotRunning", [](sim::DecoderConfig& c) { c.newCodeNotRunning = true; },
                  "mpeg decoder returned 'new code not running'  !!!", StepEnd::Report},
        VersFault{"ApplicationSilent", [](sim::DecoderConfig& c) { c.applicationSilent = true; },
                  "new application not started  !!!", StepEnd::Report}),
    [](const ::testing::TestParamInfo<VersFault>& p) { return std::string(p.param.name); });

// The restart command is the first step of the update that the decoder would notice, so its
// absence shows that the file was checked earlier. The received bytes add up over the three kinds.
TEST_F(VersTest, ImageThatIsNoFileIsRefusedBeforeTheDecoderRestarts)
{
    StartVers();
    for (const TempTree::NotAFile kind : kNotAFileKinds) {
        SCOPED_TRACE(NotAFileName(kind));
        m_tree.MakeInstead("MPEGDecoder/1_05.bin", kind);
        wnd.boxes.clear();
        EXPECT_EQ(Decoder(DecoderVariant::Vers, "..\\MPEGDecoder\\1_05.bin"), StepEnd::Stop);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"Could not open data file (MPEG) !!!"});
        EXPECT_FALSE(Contains(m_line->Received(), Bytes{'R', 'E', 'S', 'T'}));
    }
}

// ---- Sub-device S: length, header block, 64-byte blocks, CRC-32 ---------------

class TqTest : public DecoderStepTest {
protected:
    // The handler has to exist before Start() attaches it. Calling this again replaces the old
    // handler, after which m_tq refers to the new device and its counters.
    void StartTq(const std::string& type, sim::TqSubdeviceConfig config, bool extended = false)
    {
        m_tq = std::make_shared<sim::TqSubdeviceHandler>(config);
        Start(type, extended);
    }
    // The common base for the sub-device tests: the id selects which sub-device answers, with
    // small erase and verdict times. Tests add their faults or versions to the returned copy.
    static sim::TqSubdeviceConfig Config(uint8_t id)
    {
        sim::TqSubdeviceConfig config;
        config.id = id;
        config.eraseMs = 50;
        config.verdictMs = 20;
        return config;
    }
};

// 170 bytes are a 20-byte header and 150 bytes of payload. The frames are the 4-byte length, the
// header, and then 64 + 64 + 22 = 150; the length and the CRC count the payload only.
TEST_F(TqTest, DecoderSGetsLengthHeaderBlocksAndItsCrc32)
{
    StartTq("TQ42A", Config('S'));
    const Bytes image = Pattern(170, 9);
    const std::string path = Image("MPEG_1_05.bin", image);
    EXPECT_EQ(Decoder(DecoderVariant::SubdeviceS, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(LastOutcome(run), StepOutcome::Programmed);
    EXPECT_EQ(Locked([&] { return m_tq->Image(); }), image);
    EXPECT_EQ(Locked([&] { return m_tq->AnnouncedLength(); }), 150u);
    EXPECT_EQ(Locked([&] { return m_tq->Frames(); }), (std::vector<size_t>{4, 20, 64, 64, 22}));
    // Starts at offset 20, behind the header; including the header would give another value than
    // the one the device expects.
    const uint32_t reg = ~ZlibCrc32(image.data() + 20, 150);
    EXPECT_EQ(Locked([&] { return m_tq->ReceivedCheck(); }), reg);
    EXPECT_EQ(Locked([&] { return m_tq->Verdict(); }), 'O');
    const Bytes sent = m_line->Received();
    EXPECT_TRUE(Contains(sent, {0x15, 0x20, 0x00}));
    EXPECT_TRUE(Contains(sent, {0x15, 0x01, 0x01}));
    EXPECT_TRUE(Contains(sent, {0x15, 0xE0, 0x00}));
    // Here 04 is the number of bytes that follow in the frame, and these are the length 150 =
    // 0x96, high byte first.
    EXPECT_TRUE(Contains(sent, {0x3A, 0xE1, 0x04, 0x00, 0x00, 0x00, 0x96}));
    EXPECT_TRUE(Contains(sent, Concat({{0x3A, 0xE2}, Big32(reg)})));
    // Version and mode at 2400 baud, the image at 19200.
    for (unsigned speed : SpeedsOfChunksStartingWith(0x15)) {
        EXPECT_EQ(speed, 2400u);
    }
    for (unsigned speed : SpeedsOfChunksStartingWith(0x3A)) {
        EXPECT_EQ(speed, 19200u);
    }
    EXPECT_TRUE(StatusesInOrder({"waiting for controller reset...", "compare mpeg decoder version...",
                                 "open update file...", "set mpeg decoder to update mode...",
                                 "programming mpeg decoder flash...", "waiting for 'Data Okay' ...",
                                 "update was successfull ..."}));
    EXPECT_EQ(Count(wnd.sleeps, 2000), 1u);
}

// The version is equal to the one in the file name, so the step ends before its update-mode
// command. The counter in the device shows this directly, whatever else was sent to read the
// version.
TEST_F(TqTest, DecoderSInstalledCountsAsUpdated)
{
    sim::TqSubdeviceConfig config = Config('S');
    config.version = "1.05";
    StartTq("TQ42A", config);
    run.Record("controller", StepOutcome::Failed);
    const std::string path = Image("MPEG_1_05.bin", Pattern(100));
    EXPECT_EQ(Decoder(DecoderVariant::SubdeviceS, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(LastOutcome(run), StepOutcome::AlreadyCurrent); EXPECT_EQ(SerialVerdict(run), VerdictKind::Failed);
    EXPECT_EQ(Locked([&] { return m_tq->ModeCommands(); }), 0u);
}

// "?.??" three times: three reads, each followed by 100 x 200 ms (a minute), then the box.
TEST_F(TqTest, UnreadableVersionThreeTimesMeansNotRunning)
{
    sim::TqSubdeviceConfig config = Config('S');
    config.unreadable = 3;
    StartTq("TQ42A", config);
    const std::string path = Image("MPEG_1_05.bin", Pattern(100));
    EXPECT_EQ(Decoder(DecoderVariant::SubdeviceS, path), StepEnd::Stop);
    // The step gives up after the third unreadable answer, and the request count shows that no
    // fourth read follows.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"TQ-Module is not running after Update !!!"});
    EXPECT_EQ(Locked([&] { return m_tq->VersionRequests(); }), 3u);
    EXPECT_EQ(Count(wnd.sleeps, 200), 300u);
}

// The boundary next to the case above: two unreadable answers cost two waits of 100 x 200 ms, 40
// seconds in the window's time, and the third answer is good enough to go on to programming.
TEST_F(TqTest, UnreadableTwiceThenTheThirdReadGoesOn)
{
    sim::TqSubdeviceConfig config = Config('S');
    config.unreadable = 2;
    StartTq("TQ42A", config);
    const Bytes image = Pattern(90);
    const std::string path = Image("MPEG_1_05.bin", image);
    EXPECT_EQ(Decoder(DecoderVariant::SubdeviceS, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(Count(wnd.sleeps, 200), 200u);
    EXPECT_EQ(Locked([&] { return m_tq->Image(); }), image);
}

// Each pause of 200 ms presses Escape, so the question comes up again after the first answer, No.
// The second answer, Yes, ends the step. Both happen within the first wait, which is why there is
// just one version request.
TEST_F(TqTest, EscapeDuringTheVersionWaitAsksAndYesStops)
{
    sim::TqSubdeviceConfig config = Config('S');
    config.unreadable = 3;
    StartTq("TQ42A", config);
    const std::string path = Image("MPEG_1_05.bin", Pattern(100));
    wnd.onSleep = [&](unsigned ms) {
        if (ms == 200) {
            wnd.PressEscape();
        }
    };
    wnd.answers = {BoxAnswer::No, BoxAnswer::Yes};
    EXPECT_EQ(Decoder(DecoderVariant::SubdeviceS, path), StepEnd::Stop);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Do you wish to abbort the TQ42A V1.05 MPEG-Update ?",
                                                 "Do you wish to abbort the TQ42A V1.05 MPEG-Update ?"}));
    EXPECT_EQ(Locked([&] { return m_tq->VersionRequests(); }), 1u);
}

// Like the table for VERS, with an id in place of an end: the id decides the module type, the file
// name and the step, and all rows end in a stop.
struct TqFault {
    const char* name;
    uint8_t id;
    void (*fault)(sim::TqSubdeviceConfig&);
    const char* message;
};

class TqFaultTest : public TqTest, public ::testing::WithParamInterface<TqFault> {};

// S runs on a TQ42A, g on a TQ724 and ^ on a TQ48A; ^ goes through the FPGA step and the other two
// through the decoder step. Of the 150 bytes, g and ^ send 64, 64 and 22, while S sends its length
// and header first and then 64, 64 and 2.
TEST_P(TqFaultTest, ShowsItsMessageAndStops)
{
    sim::TqSubdeviceConfig config = Config(GetParam().id);
    GetParam().fault(config);
    const uint8_t id = GetParam().id;
    StartTq(id == 'S' ? "TQ42A" : id == 'g' ? "TQ724" : "TQ48A", config);
    const std::string path = Image(id == 'S' ? "MPEG_1_05.bin" : "IMG$1_05.bin", Pattern(150));
    const StepEnd end = id == '^' ? SubdeviceFpga(path)
                                  : Decoder(id == 'S' ? DecoderVariant::SubdeviceS
                                                                        : DecoderVariant::SubdeviceG,
                                                         path);
    EXPECT_EQ(end, StepEnd::Stop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetParam().message});
    EXPECT_EQ(LastOutcome(run), StepOutcome::Failed) << "a stop is a failed step";
}

// The numbers follow each step's own sequence. For S, frame 1 is the length and frame 2 the
// header, so block 4 is the second data block; g and ^ start with data at once. One refused mode
// command is enough to stop S and g, but ^ tries three times and so needs three refusals.
INSTANTIATE_TEST_SUITE_P(
    Table, TqFaultTest,
    ::testing::Values(
        TqFault{"SModeRefused", 'S', [](sim::TqSubdeviceConfig& c) { c.refuseUpdateMode = 1; },
                "Could not send Startcode for Update !!!"},
        TqFault{"SHeaderRefused", 'S', [](sim::TqSubdeviceConfig& c) { c.refuseBlock = 2; },
                "mpeg decoder returned error during updateprocess  !!!"},
        TqFault{"SBlockRefused", 'S', [](sim::TqSubdeviceConfig& c) { c.refuseBlock = 4; },
                "mpeg decoder returned error during updateprocess  !!!"},
        TqFault{"SWrongVerdict", 'S', [](sim::TqSubdeviceConfig& c) { c.wrongVerdict = true; },
                "mpeg decoder returned Cheksumerror  !!!"},
        TqFault{"GModeRefused", 'g', [](sim::TqSubdeviceConfig& c) { c.refuseUpdateMode = 1; },
                "Could not send Startcode for Update !!!"},
        TqFault{"GBlockRefused", 'g', [](sim::TqSubdeviceConfig& c) { c.refuseBlock = 2; },
                "MPEG returned error during updateprocess  !!!"},
        TqFault{"GWrongVerdict", 'g', [](sim::TqSubdeviceConfig& c) { c.wrongVerdict = true; },
                "FPGA returned Checksumerror  !!!"},
        TqFault{"GNotRunning", 'g', [](sim::TqSubdeviceConfig& c) { c.unreadable = 3; },
                "TQ-Module is not running after Update !!!"},
        TqFault{"FpgaModeRefusedThrice", '^', [](sim::TqSubdeviceConfig& c) { c.refuseUpdateMode = 3; },
                "Could not send Startcode for Update !!!"},
        TqFault{"FpgaEraseRefused", '^', [](sim::TqSubdeviceConfig& c) { c.refuseErase = true; },
                "FPGA returned error during flash-erase  !!!"},
        TqFault{"FpgaBlockRefused", '^', [](sim::TqSubdeviceConfig& c) { c.refuseBlock = 3; },
                "FPGA returned error during updateprocess  !!!"},
        TqFault{"FpgaWrongVerdict", '^', [](sim::TqSubdeviceConfig& c) { c.wrongVerdict = true; },
                "FPGA returned Checksumerror  !!!"},
        TqFault{"FpgaNotRunning", '^', [](sim::TqSubdeviceConfig& c) { c.unreadable = 3; },
                "TQ-Module is not running after Update !!!"}),
    [](const ::testing::TestParamInfo<TqFault>& p) { return std::string(p.param.name); });

// The fixture starts without an image and the path is written by hand, so there is nothing to
// open.
TEST_F(TqTest, MissingImageFiles)
{
    StartTq("TQ42A", Config('S'));
    run.line3 = "..\\MPEGDecoder\\MPEG_1_05.bin\n";
    EXPECT_EQ(Decoder(DecoderVariant::SubdeviceS, "..\\MPEGDecoder\\MPEG_1_05.bin"), StepEnd::Stop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Could not open data file (MPEG) !!!"});
}

// Each sub-device step refuses a folder, a FIFO or an empty file before its
// update-mode command: nothing is erased.
TEST_F(TqTest, ImageThatIsNoFileIsRefusedBeforeTheUpdateMode)
{
    struct Case {
        const char* type;
        uint8_t id;
        const char* image;
        const char* message;
    };
    const Case cases[] = {
        {"TQ42A", 'S', "MPEG_1_05.bin", "Could not open data file (MPEG) !!!"},
        {"TQ724", 'g', "DEC$1_05.bin", "Could not open data file (MPEG) !!!"},
        {"TQ48A", '^', "FPGA$1_06.bin", "Could not open data file (FPGA) !!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Ends the previous device before the next one is started on the same fixture. In the
        // first round nothing has been started yet, which TearDown() allows for. The tree remains,
        // so images of earlier rounds stay beside the new one.
        TearDown();
        m_tq.reset();
        StartTq(c.type, Config(c.id));
        for (const TempTree::NotAFile kind : kNotAFileKinds) {
            SCOPED_TRACE(NotAFileName(kind));
            m_tree.MakeInstead(std::string("MPEGDecoder/") + c.image, kind);
            const std::string path = std::string("..\\MPEGDecoder\\") + c.image;
            wnd.boxes.clear();
            const StepEnd end = c.id == '^' ? SubdeviceFpga(path)
                                            : Decoder(c.id == 'S' ? DecoderVariant::SubdeviceS
                                                                                    : DecoderVariant::SubdeviceG,
                                                                   path);
            EXPECT_EQ(end, StepEnd::Stop);
            EXPECT_EQ(Boxes(), std::vector<std::string>{c.message});
            // The counters belong to the device and run on over the three kinds of this round, so
            // zero at the end holds for all of them.
            EXPECT_EQ(Locked([&] { return m_tq->ModeCommands(); }), 0u);
            EXPECT_EQ(Locked([&] { return m_tq->Erases(); }), 0u);
        }
    }
}

// 12 bytes cannot fill the 20-byte header, and the step ends with the same message as the VERS
// decoder does.
TEST_F(TqTest, DecoderSImageShorterThanItsHeader)
{
    StartTq("TQ42A", Config('S'));
    const std::string path = Image("MPEG_1_05.bin", Pattern(12));
    EXPECT_EQ(Decoder(DecoderVariant::SubdeviceS, path), StepEnd::Stop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Unexpected end of data file !!!"});
}

// ---- Sub-device g: 64-byte blocks, CRC-16 ------------------------------------------

TEST_F(TqTest, DecoderGGetsBlocksAndItsCrc16)
{
    StartTq("TQ724", Config('g'));
    const Bytes image = Pattern(130, 4);
    const std::string path = Image("DEC$1_05.bin", image);
    EXPECT_EQ(Decoder(DecoderVariant::SubdeviceG, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(Locked([&] { return m_tq->Image(); }), image);
    EXPECT_EQ(Locked([&] { return m_tq->Frames(); }), (std::vector<size_t>{64, 64, 2}));
    const uint16_t crc = sim::SubdeviceCrc16(image.data(), image.size());
    // The check field is four bytes wide for the CRC-16 too: two zero bytes, then the CRC with its
    // high byte first.
    EXPECT_TRUE(Contains(m_line->Received(), {0x3A, 0xE2, 0x00, 0x00, static_cast<uint8_t>(crc >> 8),
                                              static_cast<uint8_t>(crc & 0xFF)}));
    EXPECT_EQ(Locked([&] { return m_tq->Verdict(); }), 'O');
    const Bytes sent = m_line->Received();
    EXPECT_TRUE(Contains(sent, {0x14, 0x02}));
    EXPECT_TRUE(Contains(sent, {0x14, 0x03}));
    EXPECT_TRUE(Contains(sent, {0x15, 0xE0, 0x02}));
    EXPECT_TRUE(StatusesInOrder({"compare FPGA version...", "open update file...", "set MPEG decoder to update mode...",
                                 "programming MPEG flash...", "waiting for 'Data Okay' ...",
                                 "update was successfull ..."}));
    EXPECT_EQ(Count(wnd.sleeps, 1000), 1u);
}

// The version matches the file name, so no mode command may go out. The failed controller entry
// again separates the step's own outcome from the verdict of the run.
TEST_F(TqTest, DecoderGInstalledPairCountsAsUpdated)
{
    sim::TqSubdeviceConfig config = Config('g');
    config.version = "1.05";
    StartTq("TQ724", config);
    run.Record("controller", StepOutcome::Failed);
    const std::string path = Image("DEC$1_05.bin", Pattern(100));
    EXPECT_EQ(Decoder(DecoderVariant::SubdeviceG, path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(LastOutcome(run), StepOutcome::AlreadyCurrent); EXPECT_EQ(SerialVerdict(run), VerdictKind::Failed);
    EXPECT_EQ(Locked([&] { return m_tq->ModeCommands(); }), 0u);
}

// Without a controller update first, an extended module gets the reset record
// before the 12-second wait; a standard one only the wait.
class DecoderGRestartTest : public TqTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DecoderGRestartTest, ResetRecordBeforeTheWaitInTheExtendedProtocol)
{
    const bool extended = GetParam();
    // Has to be set before StartTq(), which puts the module to sleep depending on it. The standard
    // module is taken to be restarting already and gets no reset record that could wake it.
    m_asleepAtStart = !extended;  // the extended module is awake until it is told to restart
    StartTq("TQ724", Config('g'), extended);
    const Bytes image = Pattern(70);
    // The returned path is not needed: RunDecoder() finds the name in run.line3.
    Image("DEC$1_05.bin", image);
    // Zero stands for a run without a controller update before this step, the case in which the
    // step itself has to see to the restart.
    run.restartPending = 0;
    Bytes sentBeforeWait;
    bool seen = false;
    wnd.onSleep = [&](unsigned ms) {
        // Takes the snapshot at the first pause of 120 ms alone. The bytes of the update come
        // after the wait, and a later copy would mix them with what was sent before it.
        if (ms == 120 && !seen) {
            seen = true;
            sentBeforeWait = m_line->Received();
        }
    };
    EXPECT_EQ(RunDecoder(DecoderVariant::SubdeviceG), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(Count(wnd.sleeps, 120), 100u);
    const std::string before(sentBeforeWait.begin(), sentBeforeWait.end());
    // A record without data, of type 08, whose checksum F8 brings the sum to 100 in hex. In the
    // standard protocol not a single byte may be sent before the wait.
    EXPECT_EQ(before, extended ? ":00000008f8\r\n" : "");
    EXPECT_EQ(Locked([&] { return m_tq->Resets(); }), extended ? 1u : 0u);
    EXPECT_EQ(Locked([&] { return m_tq->Image(); }), image);
}

INSTANTIATE_TEST_SUITE_P(Protocol, DecoderGRestartTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Extended" : "Standard"; });

// ---- FPGA as sub-device "^" (TQ48) -----------------------------------------------

TEST_F(TqTest, FpgaSubdeviceErasesThenBlocksAndItsCrc16)
{
    sim::TqSubdeviceConfig config = Config('^');
    config.versionAfter = "1.06";  // the file's, once it passed
    config.refuseUpdateMode = 2;  // taken at the third attempt
    StartTq("TQ48A", config);
    const Bytes image = Pattern(130, 2);
    const std::string path = Image("FPGA$1_06.bin", image);
    EXPECT_EQ(SubdeviceFpga(path), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(Locked([&] { return m_tq->ModeCommands(); }), 3u);
    EXPECT_EQ(Locked([&] { return m_tq->Erases(); }), 1u);
    EXPECT_EQ(Locked([&] { return m_tq->Image(); }), image);
    EXPECT_EQ(Locked([&] { return m_tq->Frames(); }), (std::vector<size_t>{64, 64, 2}));
    EXPECT_EQ(Locked([&] { return m_tq->Verdict(); }), 'O');
    const uint16_t crc = sim::SubdeviceCrc16(image.data(), image.size());
    EXPECT_TRUE(Contains(m_line->Received(), {0x3A, 0xE2, 0x00, 0x00, static_cast<uint8_t>(crc >> 8),
                                              static_cast<uint8_t>(crc & 0xFF)}));
    EXPECT_TRUE(Contains(m_line->Received(), {0x14, 0x04}));
    // The accepted mode command is followed directly by the next command, with no other byte of
    // the program in between.
    EXPECT_TRUE(Contains(m_line->Received(), {0x15, 0xE0, 0x00, 0x3A, 0xE3}));
    EXPECT_TRUE(StatusesInOrder({"compare FPGA version...", "open update file...", "set FPGA to update mode...",
                                 "erase FPGA flash...", "programming FPGA flash...", "waiting for 'Data Okay' ...",
                                 "update was successfull ..."}));
    EXPECT_EQ(Count(wnd.sleeps, 50), 3u);  // after each block
    EXPECT_EQ(LastOutcome(run), StepOutcome::Programmed);
}

// The installed FPGA is the file's version or newer: nothing sent. An older
// one is programmed.
TEST_F(TqTest, FpgaSubdeviceVersionComparison)
{
    struct Case {
        const char* installed;
        bool programmed;
    };
    for (const Case& c : {Case{"1.06", false}, Case{"1.07", false}, Case{"1.05", true}}) {
        SCOPED_TRACE(c.installed);
        sim::TqSubdeviceConfig config = Config('^');
        config.version = c.installed;
        config.versionAfter = "1.06";
        // May be set before TearDown(), which does not touch m_tq; Start() then attaches the new
        // handler to the new module.
        m_tq = std::make_shared<sim::TqSubdeviceHandler>(config);
        TearDown();
        wnd.boxes.clear();
        Start("TQ48A");
        // Cleared before Image(), which writes the name into the run again. The steps of this
        // round must not find entries of the round before.
        run = UpdateRun{};
        const std::string path = Image("FPGA$1_06.bin", Pattern(64));
        EXPECT_EQ(SubdeviceFpga(path), StepEnd::Report);
        EXPECT_TRUE(wnd.boxes.empty());
        EXPECT_EQ(Locked([&] { return m_tq->Programmed(); }), c.programmed ? 1u : 0u);
    }
}

// ---- The line-3 opening ---------------------------------------------------------------

TEST_F(TqTest, Line3StepsOpenWithTheirQuestionLineTestAndRestartWait)
{
    StartTq("TQ42A", Config('S'));
    const Bytes image = Pattern(90);
    Image("MPEG_1_05.bin", image);
    // Kept aside because the short lines below overwrite it.
    const std::string line = run.line3;

    run.Record("controller", StepOutcome::Failed);
    EXPECT_EQ(RunDecoder(DecoderVariant::SubdeviceS), StepEnd::Report);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "The Flash-Update of TQ42A V1.05 is failed! \n Do you want to start MPEG-Update nevertheless?"});
    for (const char* shortLine : {";\n", "ab\n"}) {
        run.line3 = shortLine;
        EXPECT_EQ(RunDecoder(DecoderVariant::SubdeviceS), StepEnd::Report);
        EXPECT_EQ(RunSubdeviceFpga(), StepEnd::Report);
    }
    // Covers all the runs above at once: neither the unconfirmed question nor the short lines may
    // let a byte out to the module.
    EXPECT_TRUE(m_line->Received().empty());

    wnd.boxes.clear();
    wnd.answers = {BoxAnswer::Yes};
    run.line3 = line;
    // A value other than zero makes the step wait for the module's restart, here in 100 pauses of
    // 220 ms, 22 seconds in the window's time.
    run.restartPending = 106;
    EXPECT_EQ(RunDecoder(DecoderVariant::SubdeviceS), StepEnd::Report);
    EXPECT_EQ(wnd.boxes.size(), 1u);
    EXPECT_EQ(Count(wnd.sleeps, 220), 100u);
    EXPECT_EQ(Locked([&] { return m_tq->Image(); }), image);
    EXPECT_EQ(SerialVerdict(run), VerdictKind::Failed) << "the image does not undo the failed controller step";
}

}  // namespace

namespace {

// Which step follows the controller step, by the beginning of the device text
// (first match in the table's order). With no port open, each step shows the
// first failure of its own way in, which tells the steps apart.
TEST(ImageStepDispatch, FirstMatchOfTheTypeTable)
{
    struct Case {
        const char* device;
        std::vector<std::string> boxes;
        // Expected number of 120 ms pauses. The 100 pauses of TQ724 and TQ70_ are the 12-second
        // restart wait, which sets them apart from the other bus types with the same message.
        size_t waits120;
    };
    const std::string fpga = "Could not open FPGA-update-file !!!";
    const std::string vers = "Could not set baud rate to 9600 !!!";
    const std::string bus = "Could not set baud rate to 2400 !!!";
    const std::string ca = "Remove CA module if present !";
    const std::string noImage = "Could not open data file (MPEG) !!!";
    const Case cases[] = {
        {"TR42E V1.05", {fpga}, 0},  {"TR4xA V1.05", {fpga}, 0},  {"TR40A V1.05", {fpga}, 0},
        {"TR57_ V1.05", {fpga}, 0},  {"TR44A V1.05", {vers}, 0},  {"TR47_ V1.05", {vers}, 0},
        {"TR42/44 V1.05", {vers}, 0}, {"TR40_ V1.05", {vers}, 0}, {"TQ42A V1.05", {bus}, 0},
        {"TQ44_ V1.05", {bus}, 0},   {"TQ40_ V1.05", {bus}, 0},   {"TQ48_ V1.05", {bus}, 0},
        {"TQ724 V1.05", {bus}, 100}, {"TQ70_ V1.05", {bus}, 100},
        // The flash-loader decoder warns of the CA module before it opens its
        // image, and a missing image ends in the report.
        {"TR02T V1.05", {ca, noImage}, 0}, {"TR42_ V1.05", {ca, noImage}, 0}, {"TR49M V1.05", {}, 0},
    };
    // The flag is global and would otherwise keep the value from an earlier test, and the way into
    // sub-device g depends on the protocol.
    g_extendedProtocol = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        WatchingWindow wnd;
        CTR02UpdateDlg dlg(wnd);
        wnd.Attach(dlg);
        ModuleTarget module;
        module.m_strDevice = c.device;
        UpdateRun run;
        ProgramPaths paths;
        StepContext ctx{nullptr, dlg, run, paths};
        // Both names are long enough to be taken as files, so the steps go on to open them; the
        // folder does not exist.
        run.line2 = "..\\nowhere\\FPGA$1_06.bin\n";
        run.line3 = "..\\nowhere\\DEC$1_05.bin\n";
        const StepEnd end = RunImageSteps(ctx, module);
        std::vector<std::string> texts;
        for (const FakeBox& box : wnd.boxes) {
            texts.push_back(box.text);
        }
        EXPECT_EQ(texts, c.boxes);
        // A device without an image step and the missing image of the flash-loader decoder both go
        // on to the report. The other first failures in the table stop the run.
        const bool reported = c.boxes.empty() || c.boxes.back() == noImage;
        EXPECT_EQ(end, reported ? StepEnd::Report : StepEnd::Stop);
        EXPECT_EQ(Count(wnd.sleeps, 120), c.waits120);
    }
}

// A TR42E whose FPGA line is too short to name a file goes on with its decoder step.
TEST(ImageStepDispatch, ShortFpgaLineGivesWayToTheDecoder)
{
    WatchingWindow wnd;
    CTR02UpdateDlg dlg(wnd);
    wnd.Attach(dlg);
    ModuleTarget module;
    module.m_strDevice = "TR42E V1.05";
    UpdateRun run;
    ProgramPaths paths;
    StepContext ctx{nullptr, dlg, run, paths};
    run.line2 = "2\n";
    run.line3 = "..\\nowhere\\DEC$1_05.bin\n";
    EXPECT_EQ(RunImageSteps(ctx, module), StepEnd::Stop);
    ASSERT_EQ(wnd.boxes.size(), 1u);
    EXPECT_EQ(wnd.boxes[0].text, "Could not set baud rate to 19200 !!!");
    run = UpdateRun{};  // a new run: the failure above is not this one's
    // The new record has empty lines, so both are set again. The context still refers to the same
    // variable and sees the new values.
    run.line2 = "2\n";
    run.line3 = ";\n";
    wnd.boxes.clear();
    EXPECT_EQ(RunImageSteps(ctx, module), StepEnd::Report);
    EXPECT_TRUE(wnd.boxes.empty());
}

}  // namespace
