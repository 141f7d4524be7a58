// The error boxes for a result letter of a programming or erasing step.
#include "app/TR02UpdateDlg.h"
#include "workflows/result_letters.h"

// Only shows the box; stopping the programming is left to the caller. A timeout does not come
// here, as ProgramControllerFlash reports that itself with code 61.
void ReportProgrammingError(CTR02UpdateDlg& dlg, char letter) {
    switch (letter) {
    case 'A': dlg.ShowError("Programming address error !\n Error Code: 203"); break;
    case 'C': dlg.ShowError("Programming checksum error !\nError Code: 201"); break;
    case 'P': dlg.ShowError("Could not programm byte to flash !\nError Code: 202"); break;
    default: dlg.ShowError("Unknown return code !\n Error Code: 204"); break;
    }
}

// EraseControllerFlash passes '\0' when the module gave no reply, so silence ends in the default
// case with code 104, just like an unknown letter.
void ReportErasingError(CTR02UpdateDlg& dlg, char letter) {
    switch (letter) {
    case 'A': dlg.ShowError("Erasing address error !\nError Code: 103"); break;
    case 'C': dlg.ShowError("Erasing checksum error !\nError Code: 101"); break;
    case 'P': dlg.ShowError("Could not erase block in flash !\n Error Code: 102"); break;
    default: dlg.ShowError("Unknown return code !\nError Code: 104"); break;
    }
}
