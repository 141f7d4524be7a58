// The slot panel: the label colours that show each slot's state, the rows'
// tick boxes and version lists (window state, filled from the base unit's
// rows and read back into them when a run begins), and the slot branch of
// Update handed to the core.
#include <optional>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "baseunit/slot_scan.h"
#include "baseunit/slot_update.h"
#include "updatefiles/catalog.h"

std::optional<Rgb> CTR02UpdateDlg::ControlTextBackground(int id) const {
    for (size_t i = 0; i < 9; ++i) {
        if (kSlotTypeIds[i] != id) continue;
        switch (m_unit.rows[i].state) {
        case SLOT_FAILED:
        case SLOT_ABORTED: return Rgb{255, 0, 0};
        case SLOT_UPDATED:
        case SLOT_UNVERIFIED: return Rgb{0, 255, 0};
        // A slot that could not start was left as it was, as a declined one.
        case SLOT_DECLINED:
        case SLOT_NOT_STARTED:
        case SLOT_SKIPPED:
        case SLOT_IDLE: return Rgb{192, 192, 192};
        case SLOT_BUSY: return Rgb{0, 255, 255};
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

void CTR02UpdateDlg::OnSelectSlotVersion(int index) {
    if (index < 0 || index > 8) return;
    const auto i = static_cast<size_t>(index);
    // The only way the chosen file reaches the slot update.
    const int selected = m_wnd.GetListSelection(kSlotVersionIds[i]);
    if (selected < 0) return;
    m_unit.rows[i].m_szSlotFile = m_wnd.ListEntry(kSlotVersionIds[i], selected).substr(0, kMaxPathText);
}

void CTR02UpdateDlg::SetBaseUnit(const BaseUnitTarget& unit) {
    m_unit = unit;
    RefreshControls();
}

void CTR02UpdateDlg::ClearSlotRow(int index) {
    if (index < 0 || index > 8) return;
    const auto i = static_cast<size_t>(index);
    m_wnd.EnableControl(kSlotCheckIds[i], false);
    m_wnd.EnableControl(kSlotVerLabelIds[i], false);
    m_wnd.EnableControl(kSlotVersionIds[i], false);
    m_wnd.SetCheck(kSlotCheckIds[i], false);
    m_wnd.ResetList(kSlotVersionIds[i]);
    UpdateRun scratch;
    StepContext ctx = Context(scratch);
    ResetSlotRow(ctx, m_unit, index, true);
}

void CTR02UpdateDlg::OfferScannedSlots() {
    bool offered = false;
    for (size_t i = 0; i < m_unit.m_nSlotCount && i < 9; ++i) {
        const SlotRow& row = m_unit.rows[i];
        const int check = kSlotCheckIds[i];
        const int list = kSlotVersionIds[i];
        // A row is ticked when it can be updated from what it offers; one
        // whose module did not answer or whose folder is missing shows what
        // was found, but offers no choice.
        m_wnd.EnableControl(check, row.ticked);
        m_wnd.EnableControl(kSlotVerLabelIds[i], row.updatable);
        m_wnd.EnableControl(list, row.ticked);
        m_wnd.SetCheck(check, row.ticked);
        if (!row.updatable) continue;
        m_wnd.ResetList(list);
        for (const std::string& name : row.versions) m_wnd.AddListEntry(list, name);
        if (row.ticked && !row.versions.empty()) {
            m_wnd.SetListSelection(list, 0);
            offered = true;
        }
    }
    if (offered) {
        ShowConnectHint(false);  // Connect disabled, and its hint with it
        m_wnd.EnableControl(IDC_UPDATE, true);
        m_wnd.SetFocus(IDC_UPDATE);
    }
}

void CTR02UpdateDlg::RunSlotUpdates(UpdateRun& run) {
    // The ticks and files are the ones the run began with (and the history
    // recorded): a choice made during a wait must not reach a later slot.
    // The next Connect offers the rows again.
    for (size_t k = 0; k < 9; ++k) {
        m_wnd.EnableControl(kSlotCheckIds[k], false);
        m_wnd.EnableControl(kSlotVersionIds[k], false);
        m_unit.rows[k].ticked = m_wnd.GetCheck(kSlotCheckIds[k]);
    }
    m_wnd.EnableControl(IDC_EXIT, false);
    m_wnd.EnableControl(IDC_UPDATE, false);
    StepContext ctx = Context(run);
    ::RunSlotUpdates(ctx, m_unit, Evidence());
}

void CTR02UpdateDlg::OnBaseUnitCheck() {
    m_wnd.SetCursor(CursorShape::Wait);
    RefreshControls();
    const int count = m_unit.m_nSlotCount < 9 ? m_unit.m_nSlotCount : 9;
    if (m_wnd.GetCheck(IDC_BASE_UNIT)) {
        ShowSlotPanel(true);
        EnableSlotControls(true);
        for (int i = 0; i < count; ++i) m_unit.rows[static_cast<size_t>(i)].state = SLOT_IDLE;
    } else {
        ShowSlotPanel(false);
        EnableSlotControls(false);
        m_wnd.SetCheck(IDC_LOWSPEED, false);
        m_wnd.EnableControl(IDC_LOWSPEED, true);
        for (int i = 0; i < count; ++i) {
            m_unit.rows[static_cast<size_t>(i)].state = SLOT_IDLE;
            ClearSlotRow(i);
        }
    }
    m_wnd.SetCursor(CursorShape::Arrow);
    RefreshControls();
}
