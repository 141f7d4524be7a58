// The error boxes for a result letter of a programming or erasing step.
#include "workflows/result_letters.h"

int ReportProgrammingError(StepWindow& ui, char letter) {
    switch (letter) {
    case 'A': ui.ShowError("Programming address error !\n Error Code: 203"); return 203;
    case 'C': ui.ShowError("Programming checksum error !\nError Code: 201"); return 201;
    case 'P': ui.ShowError("Could not programm byte to flash !\nError Code: 202"); return 202;
    default: ui.ShowError("Unknown return code !\n Error Code: 204"); return 204;
    }
}

int ReportErasingError(StepWindow& ui, char letter) {
    switch (letter) {
    case 'A': ui.ShowError("Erasing address error !\nError Code: 103"); return 103;
    case 'C': ui.ShowError("Erasing checksum error !\nError Code: 101"); return 101;
    case 'P': ui.ShowError("Could not erase block in flash !\n Error Code: 102"); return 102;
    default: ui.ShowError("Unknown return code !\nError Code: 104"); return 104;
    }
}
