// Dialog members that hand a window handler's call to a step of the core,
// for the handlers that still call them so.
#include "app/TR02UpdateDlg.h"
#include "workflows/controller_steps.h"

bool CTR02UpdateDlg::AskVersionConflicts(int currentVersion, int selectedVersion) {
    UpdateRun scratch;
    StepContext ctx = Context(scratch);
    return ::AskVersionConflicts(ctx, currentVersion, selectedVersion);
}

int CTR02UpdateDlg::EraseControllerFlash(int slotIndex) {
    UpdateRun scratch;
    StepContext ctx = Context(scratch);
    StepResult r;
    if (m_wnd.GetCheck(IDC_BASE_UNIT)) {
        SlotRow row;
        if (slotIndex >= 0 && slotIndex <= 8) {
            row.id = m_slotIds[static_cast<size_t>(slotIndex)];
            row.variant = m_slotExtended[static_cast<size_t>(slotIndex)];
        }
        r = EraseSlotControllerFlash(ctx, row, slotIndex);
    } else {
        r = ::EraseControllerFlash(ctx, m_module);
    }
    return r.outcome == StepOutcome::Programmed ? 1 : 0;
}
