// The sub-device of a slot module (MPEG decoder or FPGA): after the module's
// controller has been programmed and restarted, the image named by header
// line 3 goes through the base unit in blocks of 64 bytes, followed by a
// checksum that the module verifies against what it received.
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "baseunit/slot_update.h"
#include "workflows/update_run.h"
#include "protocol/records.h"
#include "protocol/slot_commands.h"
#include "serial/serial_port.h"
#include "subdevices/image_file.h"
#include "updatefiles/catalog.h"
#include "updatefiles/image_versions.h"
#include "updatefiles/paths.h"
#include "updatefiles/update_data_file.h"
#include "workflows/verify.h"

namespace {

// The kind of sub-device decides three things in UpdateSlotSubdevice: how the installed version is
// compared, which exchange comes before the blocks, and whether the checksum is CRC-32 or CRC-16.
// None stands in no table row; a module without a sub-device is a null row instead.
enum class Variant { None, HeaderDecoder, Fpga, PlainDecoder };

struct VariantRow {
    Variant variant;
    const char* prefix;
    uint8_t versionId;     // asked for the version when the slot table holds 0
    unsigned restartStepMs;
    const char* compareStatus;
    const char* name;  // the sub-device as the read-back names it
    const char* cannotOpen;
    const char* blockRefused;
    const char* checksumRefused;
    // How long the checksum call may wait for the module's verdict on the whole image, hence far
    // longer than kBlockWaitMs.
    unsigned verdictWaitMs;
};

constexpr VariantRow kVariants[] = {
    {Variant::HeaderDecoder, "TQ424", 0x53, 220, "compare mpeg decoder version...", "decoder", "Could not open data file (MPEG) !!!",
     "mpeg decoder returned error during updateprocess  !!!", "mpeg decoder returned Checksumerror  !!!", 30000},
    {Variant::HeaderDecoder, "TQ40", 0x53, 220, "compare mpeg decoder version...", "decoder", "Could not open data file (MPEG) !!!",
     "mpeg decoder returned error during updateprocess  !!!", "mpeg decoder returned Checksumerror  !!!", 30000},
    {Variant::Fpga, "TQ48", 0x5E, 220, "compare FPGA version...", "FPGA", "Could not open data file (FPGA) !!!",
     "FPGA returned error during updateprocess  !!!", "FPGA returned Checksumerror  !!!", 40000},
    {Variant::PlainDecoder, "TQ724", 0x67, 120, "compare MPEG version...", "decoder", "Could not open data file (MPEG) !!!",
     "MPEG returned error during updateprocess  !!!", "MPEG returned Checksumerror  !!!", 30000},
    {Variant::PlainDecoder, "TQ70", 0x67, 120, "compare MPEG version...", "decoder", "Could not open data file (MPEG) !!!",
     "MPEG returned error during updateprocess  !!!", "MPEG returned Checksumerror  !!!", 30000},
};

constexpr const char* kAbortQuestion = "Do you wish to abbort the %s MPEG-Update ?";
constexpr const char* kNotRunning = "TQ-Module is not running after Update !!!";
constexpr const char* kNoStartcode = "Could not send Startcode for Update !!!";
constexpr const char* kShortHeader = "Unexpected end of data file !!!";
constexpr const char* kEraseRefused = "FPGA returned error during flash-erase  !!!";
// Compared as a prefix, so a version text that starts this way counts as unreadable whatever
// follows.
constexpr const char* kUnreadable = "Ver.: ?.??";

constexpr unsigned kWaitSteps = 100;
constexpr unsigned kVersionRetryStepMs = 200;
constexpr unsigned kVersionReads = 3;
constexpr size_t kBlockSize = 64;
constexpr size_t kHeaderSize = 20;
constexpr unsigned kBlockWaitMs = 2000;
constexpr unsigned kFpgaModeTries = 3;
constexpr unsigned kFpgaBlockPauseMs = 50;
constexpr unsigned kHeaderSettleMs = 2000;
constexpr unsigned kPlainDecoderSettleMs = 1000;
constexpr unsigned kAfterVerdictMs = 500;
constexpr unsigned kReadBackPauseMs = 2000;

// Gives the first row whose prefix starts the module type, or null when none does. "TQ424" finds
// the first row and not "TQ40", since the fourth character differs; no prefix here begins another,
// so the order of the rows does not matter.
const VariantRow* VariantOf(const std::string& moduleType)
{
    for (const VariantRow& row : kVariants) {
        if (moduleType.rfind(row.prefix, 0) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// The notice of a base unit too old to relay the module's checksum verdict:
// the box, and a note that the image went in unverified.
struct OldBaseNotice {
    StepWindow& ui;
    bool shown = false;
};

void ShowOldBaseNotice(void* context, const std::string& text, const std::string& caption)
{
    OldBaseNotice& notice = *static_cast<OldBaseNotice*>(context);
    notice.shown = true;
    notice.ui.ShowInformation(text, caption);
}

// The installed image against the file's, by the variant's own rule;
// `forcedCheck` false compares a forced name too (the look after sending).
InstalledVersion CompareInstalled(Variant variant, const std::string& path, const std::string& answer,
                                  bool forcedCheck)
{
    InstalledVersion installed{InstalledImage::Other, SubdeviceAnswerText(answer)};
    switch (variant) {
    case Variant::HeaderDecoder:
        if (CheckSubdeviceVersionS(path, answer, forcedCheck)) installed.image = InstalledImage::Same;
        break;
    case Variant::Fpga: {
        const InstalledVersion found = CheckSubdeviceVersionNewer(path, answer, forcedCheck);
        installed.image = found.image;
        if (!found.version.empty()) installed.version = found.version;
        break;
    }
    case Variant::PlainDecoder:
        if (CheckSubdeviceVersionPair(path, answer, forcedCheck)) installed.image = InstalledImage::Same;
        break;
    case Variant::None: break;
    }
    return installed;
}

}  // namespace

std::optional<StepResult> UpdateSlotSubdevice(StepContext& ctx, BaseUnitTarget& unit, int slotIndex,
                                              const std::string& imageLine, bool controllerProgrammed)
{
    if (slotIndex < 0 || slotIndex > 8) {
        return std::nullopt;
    }
    const SlotRow& slotRow = unit.rows[static_cast<size_t>(slotIndex)];
    const VariantRow* row = VariantOf(slotRow.m_strSlotType);
    if (row == nullptr || !IsImageLine(imageLine)) {
        return std::nullopt;
    }
    const std::string path = ImagePathOf(imageLine);
    const auto slot = static_cast<uint8_t>(slotIndex + 1);
    ComPort* port = ctx.port;
    const uint8_t typeId = slotRow.id;
    const auto ended = [](StepOutcome outcome) { return StepResult::Of(outcome); };
    const uint8_t versionId = typeId != 0 ? typeId : row->versionId;

    char question[400];
    std::snprintf(question, sizeof question, kAbortQuestion, unit.m_strDevice.c_str());
    // One step of a wait: Escape, then the pause; false when the user ends
    // the update (the slot's image is then not in: aborted).
    auto waitStep = [&](unsigned ms, int position) {
        if (EscapeAndAbort(ctx, question)) {
            return false;
        }
        ctx.ui.Sleep(ms);
        ctx.ui.SetProgress(position);
        return true;
    };
    auto showWaiting = [&] {
        ctx.ui.SetStatusText("waiting for controller reset...");
        ctx.ui.SetProgress(0);
        ctx.ui.Repaint();
    };

    if (controllerProgrammed) {
        showWaiting();
        for (unsigned step = 1; step <= kWaitSteps; ++step) {
            if (!waitStep(row->restartStepMs, static_cast<int>(step))) {
                return ended(StepOutcome::Aborted);
            }
        }
    }

    std::array<uint8_t, 33> raw{};
    std::string version;
    for (unsigned read = 0; read < kVersionReads; ++read) {
        showWaiting();
        raw.fill(0);
        version = ReadSlotVersionText(port, slot, versionId, raw.data(), slotRow.variant == 1);
        if (version.rfind(kUnreadable, 0) != 0) {
            break;
        }
        for (unsigned step = 1; step <= kWaitSteps; ++step) {
            if (!waitStep(kVersionRetryStepMs, static_cast<int>(step))) {
                return ended(StepOutcome::Aborted);
            }
        }
    }
    if (version.rfind(kUnreadable, 0) == 0) {
        ctx.ui.ShowError(kNotRunning);
        return ended(StepOutcome::Failed);
    }
    const int controllerVersion = VersionNumber(version);
    ctx.ui.SetProgress(0);

    ctx.ui.SetStatusText(row->compareStatus);
    const std::string answer(reinterpret_cast<const char*>(raw.data()));
    const InstalledVersion installed = CompareInstalled(row->variant, path, answer, true);
    if (installed.image != InstalledImage::Other) {
        // A newer image is left in place, and named as what it is: not the file's.
        if (installed.image == InstalledImage::Newer) {
            ctx.ui.SetStatusText("kept the installed version " + installed.version + " (newer than the file's)");
        }
        StepResult r = ended(installed.image == InstalledImage::Same ? StepOutcome::AlreadyCurrent : StepOutcome::Kept);
        r.reported = installed.version;
        return r;
    }

    ctx.ui.SetStatusText("open update file...");
    ImageFile image = OpenImageFile(path);
    if (!image) {
        ctx.ui.ShowError(row->cannotOpen);
        return ended(StepOutcome::Failed);
    }
    // Every failure from here on: its box, the image closed.
    auto fail = [&](const char* text) {
        image.reset();
        ctx.ui.ShowError(text);
        return ended(StepOutcome::Failed);
    };
    const uint64_t length = image->Length();

    if (row->variant == Variant::Fpga) {
        ctx.ui.SetStatusText("set FPGA to update mode...");
        bool inMode = false;
        for (unsigned attempt = 0; attempt < kFpgaModeTries && !inMode; ++attempt) {
            inMode = SetSlotSubdeviceUpdateMode(port, slot, typeId, controllerVersion);
        }
        if (!inMode) {
            return fail(kNoStartcode);
        }
        ctx.ui.SetStatusText("erase FPGA flash...");
        if (!EraseSlotSubdevice(port, slot, typeId)) {
            return fail(kEraseRefused);
        }
        ctx.ui.SetProgress(0);
        ctx.ui.SetStatusText("programming FPGA flash...");
    } else {
        ctx.ui.SetStatusText("set mpeg decoder to update mode...");
        if (!SetSlotSubdeviceUpdateMode(port, slot, typeId, controllerVersion)) {
            return fail(kNoStartcode);
        }
        if (row->variant == Variant::HeaderDecoder) {
            std::array<uint8_t, kHeaderSize> header{};
            if (image->Read(header.data(), header.size()) != header.size()) {
                return fail(kShortHeader);
            }
            ctx.ui.SetStatusText("programming mpeg decoder flash...");
            ctx.ui.Sleep(kHeaderSettleMs);
            // A module that missed the length refuses the blocks or the checksum.
            SendSlotSubdeviceLength(port, slot, static_cast<uint32_t>(length - kHeaderSize), typeId,
                                    controllerVersion);
            if (!SendSlotSubdeviceBlock(port, slot, header.data(), kHeaderSize, kBlockWaitMs, typeId,
                                        controllerVersion)) {
                return fail(row->blockRefused);
            }
        } else {
            ctx.ui.Sleep(kPlainDecoderSettleMs);
            ctx.ui.SetStatusText("programming MPEG flash...");
        }
        ctx.ui.SetProgress(0);
    }

    // The blocks, until a read comes short; an empty last read sends nothing.
    const bool crc32 = row->variant == Variant::HeaderDecoder;
    uint32_t crc = crc32 ? 0xFFFFFFFFu : 0xFFFFu;
    uint64_t blocks = length / kBlockSize;
    if (blocks == 0) {
        blocks = 1;
    }
    ctx.ui.SetWaitCursor(true);
    uint64_t counter = 0;
    std::array<uint8_t, kBlockSize> block{};
    size_t got = 0;
    do {
        got = image->Read(block.data(), block.size());
        const uint64_t position = counter / blocks;
        ctx.ui.SetProgress(static_cast<int>(position > 100 ? 100 : position));
        if (crc32) {
            crc = Crc32Update(got, block.data(), crc);
        } else {
            crc = Crc16Update(got, block.data(), static_cast<uint16_t>(crc));
        }
        if (!SendSlotSubdeviceBlock(port, slot, block.data(), static_cast<unsigned>(got), kBlockWaitMs, typeId,
                                    controllerVersion)) {
            return fail(row->blockRefused);
        }
        if (row->variant == Variant::Fpga && got > 0) {
            ctx.ui.Sleep(kFpgaBlockPauseMs);
        }
        counter += 100;
    } while (got == kBlockSize);

    image.reset();
    ctx.ui.SetStatusText("waiting for 'Data Okay' ...");
    OldBaseNotice notice{ctx.ui};
    if (!SendSlotSubdeviceChecksum(port, slot, crc, row->verdictWaitMs, unit.m_baseVersion.data(), ShowOldBaseNotice,
                                   &notice)) {
        ctx.ui.ShowError(row->checksumRefused);
        return ended(StepOutcome::Failed);
    }
    ctx.ui.SetProgress(0);
    ctx.ui.SetStatusText("update was successfull ...");
    ctx.ui.Sleep(kAfterVerdictMs);
    PurgeComInput(port);

    // The sub-device as it runs now, read through the base unit the way it
    // was read before sending: only its own version confirms the image.
    ctx.ui.SetStatusText(row->compareStatus);
    std::string after;
    for (unsigned read = 0; read < kVersionReads; ++read) {
        if (read > 0) {
            ctx.ui.Sleep(kReadBackPauseMs);
        }
        raw.fill(0);
        after = ReadSlotVersionText(port, slot, versionId, raw.data(), slotRow.variant == 1);
        if (after.rfind(kUnreadable, 0) != 0) {
            break;
        }
    }
    // Silent after the update, or an image whose name holds no version:
    // written, not confirmed.
    if (after.rfind(kUnreadable, 0) == 0 || ImageStem(path).find_first_of("._") == std::string::npos) {
        return ended(StepOutcome::Unverified);
    }
    const InstalledVersion runs =
        CompareInstalled(row->variant, path, std::string(reinterpret_cast<const char*>(raw.data())), false);
    if (runs.image == InstalledImage::Same) {
        // A base unit of 2.21 or lower cannot relay the module's checksum
        // verdict: the version alone does not say the whole image is in.
        StepResult r = ended(notice.shown ? StepOutcome::Unverified : StepOutcome::Programmed);
        r.reported = runs.version;
        return r;
    }
    // The sub-device's own word of the answer, without the controller's.
    std::string reports = runs.version;
    const size_t blank = reports.find_last_of(' ');
    if (row->variant != Variant::Fpga && blank != std::string::npos) reports = reports.substr(blank + 1);
    const std::string text = "slot " + std::to_string(slotIndex + 1) + "'s " + row->name + " reports " + reports + " after the update, not the version of " + ImageNamePart(path) +
                             "\nError Code: " + std::to_string(kReadBackMismatchCode);
    ctx.ui.ShowError(text);
    StepResult r = StepResult::Of(StepOutcome::Failed, kReadBackMismatchCode);
    r.reported = reports;
    return r;
}
