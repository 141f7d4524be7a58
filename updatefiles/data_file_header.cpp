// Header checks of the update data file and reading of the extended update file.
#include <cstdio>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "updatefiles/update_data_file.h"
#include "workflows/update_run.h"

namespace {

// The format must hold exactly one %s and no other conversion. A result over 599 characters is
// cut, still terminated.
std::string Format(const char* format, const std::string& text)
{
    char buffer[600];
    std::snprintf(buffer, sizeof buffer, format, text.c_str());
    return buffer;
}

}  // namespace

// True means the update goes on, not that the extended lines were read: after a failed read, every
// answer but Yes gives true.
bool CTR02UpdateDlg::ReadExtendedUpdateFile()
{
    const std::string name = ExtendedUpdateFileName(m_paths.m_szDecoderDir, m_module.m_szUpdateFile);
    if (ReadExtendedLines(name, m_extendedLines)) {
        return true;
    }
    const std::string question =
        Format("Could not open extended update file %s !\nError Code: 2040\nDo you wish to abbort updating?", name);
    return AskQuestion(question) != BoxAnswer::Yes;
}
