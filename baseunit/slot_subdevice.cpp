// The sub-device of a slot module (MPEG decoder or FPGA): after the module's
// controller has been programmed and restarted, the image named by header
// line 3 goes through the base unit in blocks of 64 bytes, followed by a
// checksum that the module verifies against what it received.
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "workflows/update_run.h"
#include "protocol/records.h"
#include "protocol/slot_commands.h"
#include "serial/serial_port.h"
#include "subdevices/image_file.h"
#include "updatefiles/catalog.h"
#include "updatefiles/image_versions.h"
#include "updatefiles/paths.h"
#include "updatefiles/update_data_file.h"

namespace {

enum class Variant { None, HeaderDecoder, Fpga, PlainDecoder };

struct VariantRow {
    Variant variant;
    const char* prefix;
    uint8_t versionId;     // asked for the version when the slot table holds 0
    unsigned restartStepMs;
    const char* compareStatus;
    const char* cannotOpen;
    const char* blockRefused;
    const char* checksumRefused;
    unsigned verdictWaitMs;
};

constexpr VariantRow kVariants[] = {
    {Variant::HeaderDecoder, "TQ424", 0x53, 220, "compare mpeg decoder version...", "Could not open data file (MPEG) !!!",
     "mpeg decoder returned error during updateprocess  !!!", "mpeg decoder returned Checksumerror  !!!", 30000},
    {Variant::HeaderDecoder, "TQ40", 0x53, 220, "compare mpeg decoder version...", "Could not open data file (MPEG) !!!",
     "mpeg decoder returned error during updateprocess  !!!", "mpeg decoder returned Checksumerror  !!!", 30000},
    {Variant::Fpga, "TQ48", 0x5E, 220, "compare FPGA version...", "Could not open data file (FPGA) !!!",
     "FPGA returned error during updateprocess  !!!", "FPGA returned Checksumerror  !!!", 40000},
    {Variant::PlainDecoder, "TQ724", 0x67, 120, "compare MPEG version...", "Could not open data file (MPEG) !!!",
     "MPEG returned error during updateprocess  !!!", "MPEG returned Checksumerror  !!!", 30000},
    {Variant::PlainDecoder, "TQ70", 0x67, 120, "compare MPEG version...", "Could not open data file (MPEG) !!!",
     "MPEG returned error during updateprocess  !!!", "MPEG returned Checksumerror  !!!", 30000},
};

constexpr const char* kAbortQuestion = "Do you wish to abbort the %s MPEG-Update ?";
constexpr const char* kNotRunning = "TQ-Module is not running after Update !!!";
constexpr const char* kNoStartcode = "Could not send Startcode for Update !!!";
constexpr const char* kShortHeader = "Unexpected end of data file !!!";
constexpr const char* kEraseRefused = "FPGA returned error during flash-erase  !!!";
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
    DialogWindow& wnd;
    bool shown = false;
};

void ShowOldBaseNotice(void* context, const std::string& text, const std::string& caption)
{
    OldBaseNotice& notice = *static_cast<OldBaseNotice*>(context);
    notice.shown = true;
    notice.wnd.SetCursor(CursorShape::Arrow);
    notice.wnd.MessageBox(text, caption, BoxIcon::Information, BoxButtons::Ok);
}

}  // namespace

std::optional<StepOutcome> CTR02UpdateDlg::UpdateSlotSubdevice(int slotIndex, const std::string& imageLine,
                                                               bool controllerProgrammed)
{
    const VariantRow* row = VariantOf(m_module.m_strModuleType);
    if (row == nullptr || !IsImageLine(imageLine) || slotIndex < 0 || slotIndex > 8) {
        return std::nullopt;
    }
    const std::string path = ImagePathOf(imageLine);
    const size_t k = static_cast<size_t>(slotIndex);
    const auto slot = static_cast<uint8_t>(slotIndex + 1);
    ComPort* port = m_hPort.get();
    const uint8_t typeId = m_slotIds[k];
    const uint8_t versionId = typeId != 0 ? typeId : row->versionId;

    char question[400];
    std::snprintf(question, sizeof question, kAbortQuestion, m_module.m_strDevice.c_str());
    // One step of a wait: Escape, then the pause; false when the user ends
    // the update (the slot's image is then not in: aborted).
    auto waitStep = [&](unsigned ms, int position) {
        if (m_wnd.EscapePressed() && AskAbort(question) == BoxAnswer::Yes) {
            return false;
        }
        m_wnd.Sleep(ms);
        m_wnd.SetProgressPos(IDC_PROGRESS, position);
        return true;
    };
    auto showWaiting = [&] {
        m_strStatus = "waiting for controller reset...";
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        RefreshControls();
        m_wnd.Repaint();
    };

    if (controllerProgrammed) {
        showWaiting();
        for (unsigned step = 1; step <= kWaitSteps; ++step) {
            if (!waitStep(row->restartStepMs, static_cast<int>(step))) {
                return StepOutcome::Aborted;
            }
        }
    }

    std::array<uint8_t, 33> raw{};
    std::string version;
    for (unsigned read = 0; read < kVersionReads; ++read) {
        showWaiting();
        raw.fill(0);
        version = ReadSlotVersionText(port, slot, versionId, raw.data(), m_slotExtended[k] == 1);
        if (version.rfind(kUnreadable, 0) != 0) {
            break;
        }
        for (unsigned step = 1; step <= kWaitSteps; ++step) {
            if (!waitStep(kVersionRetryStepMs, static_cast<int>(step))) {
                return StepOutcome::Aborted;
            }
        }
    }
    if (version.rfind(kUnreadable, 0) == 0) {
        ShowError(kNotRunning);
        return StepOutcome::Failed;
    }
    const int controllerVersion = VersionNumber(version);
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);

    m_strStatus = row->compareStatus;
    RefreshControls();
    const std::string answer(reinterpret_cast<const char*>(raw.data()));
    bool installed = false;
    switch (row->variant) {
    case Variant::HeaderDecoder: installed = CheckSubdeviceVersionS(path, answer); break;
    case Variant::Fpga: installed = CheckSubdeviceVersionNewer(path, answer); break;
    case Variant::PlainDecoder: installed = CheckSubdeviceVersionPair(path, answer); break;
    case Variant::None: break;
    }
    if (installed) {
        return StepOutcome::AlreadyCurrent;
    }

    m_strStatus = "open update file...";
    RefreshControls();
    ImageFile image = OpenImageFile(path);
    if (!image) {
        ShowError(row->cannotOpen);
        return StepOutcome::Failed;
    }
    // Every failure from here on: its box, the image closed.
    auto fail = [&](const char* text) {
        image.reset();
        ShowError(text);
        return StepOutcome::Failed;
    };
    const uint64_t length = image->Length();

    if (row->variant == Variant::Fpga) {
        m_strStatus = "set FPGA to update mode...";
        RefreshControls();
        bool inMode = false;
        for (unsigned attempt = 0; attempt < kFpgaModeTries && !inMode; ++attempt) {
            inMode = SetSlotSubdeviceUpdateMode(port, slot, typeId, controllerVersion);
        }
        if (!inMode) {
            return fail(kNoStartcode);
        }
        m_strStatus = "erase FPGA flash...";
        RefreshControls();
        if (!EraseSlotSubdevice(port, slot, typeId)) {
            return fail(kEraseRefused);
        }
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        m_strStatus = "programming FPGA flash...";
        RefreshControls();
    } else {
        m_strStatus = "set mpeg decoder to update mode...";
        RefreshControls();
        if (!SetSlotSubdeviceUpdateMode(port, slot, typeId, controllerVersion)) {
            return fail(kNoStartcode);
        }
        if (row->variant == Variant::HeaderDecoder) {
            std::array<uint8_t, kHeaderSize> header{};
            if (image->Read(header.data(), header.size()) != header.size()) {
                return fail(kShortHeader);
            }
            m_strStatus = "programming mpeg decoder flash...";
            RefreshControls();
            m_wnd.Sleep(kHeaderSettleMs);
            // A module that missed the length refuses the blocks or the checksum.
            SendSlotSubdeviceLength(port, slot, static_cast<uint32_t>(length - kHeaderSize), typeId,
                                    controllerVersion);
            if (!SendSlotSubdeviceBlock(port, slot, header.data(), kHeaderSize, kBlockWaitMs, typeId,
                                        controllerVersion)) {
                return fail(row->blockRefused);
            }
        } else {
            m_wnd.Sleep(kPlainDecoderSettleMs);
            m_strStatus = "programming MPEG flash...";
        }
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        RefreshControls();
    }

    // The blocks, until a read comes short; an empty last read sends nothing.
    const bool crc32 = row->variant == Variant::HeaderDecoder;
    uint32_t crc = crc32 ? 0xFFFFFFFFu : 0xFFFFu;
    uint64_t blocks = length / kBlockSize;
    if (blocks == 0) {
        blocks = 1;
    }
    m_wnd.SetCursor(CursorShape::Wait);
    uint64_t counter = 0;
    std::array<uint8_t, kBlockSize> block{};
    size_t got = 0;
    do {
        got = image->Read(block.data(), block.size());
        const uint64_t position = counter / blocks;
        m_wnd.SetProgressPos(IDC_PROGRESS, static_cast<int>(position > 100 ? 100 : position));
        RefreshControls();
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
            m_wnd.Sleep(kFpgaBlockPauseMs);
        }
        counter += 100;
    } while (got == kBlockSize);

    image.reset();
    m_strStatus = "waiting for 'Data Okay' ...";
    RefreshControls();
    OldBaseNotice notice{m_wnd};
    if (!SendSlotSubdeviceChecksum(port, slot, crc, row->verdictWaitMs, m_baseVersion.data(), ShowOldBaseNotice,
                                   &notice)) {
        ShowError(row->checksumRefused);
        return StepOutcome::Failed;
    }
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    m_strStatus = "update was successfull ...";
    RefreshControls();
    m_wnd.Sleep(kAfterVerdictMs);
    PurgeComInput(port);
    // A base unit of 2.21 or lower cannot relay the module's checksum verdict.
    return notice.shown ? StepOutcome::Unverified : StepOutcome::Programmed;
}
