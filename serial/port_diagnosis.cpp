/*
 * Turns a COM number into its device path and diagnoses that.
 */
#include "serial/port_diagnosis.h"

#include "serial/com_map.h"

ComPortDiagnosis DiagnoseComPort(unsigned portNumber) { return DiagnoseDevice(ComDevicePath(portNumber)); }
