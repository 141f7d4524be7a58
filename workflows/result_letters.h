#pragma once
// Error boxes for a result letter that the module returned for a programming
// or erasing step.
class CTR02UpdateDlg;

void ReportProgrammingError(CTR02UpdateDlg& dlg, char letter);
void ReportErasingError(CTR02UpdateDlg& dlg, char letter);
