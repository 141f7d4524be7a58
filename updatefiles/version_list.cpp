// The versions an update directory offers, and the directory made current.
#include <string>
#include <vector>

#include "common/utf8_path.h"
#include "updatefiles/catalog.h"
#include "updatefiles/paths.h"

UpdateVersions ListUpdateVersions(const std::string& updateDir) {
    // The update directory is named as the rules build it; on disk its letter
    // case may differ (trees copied from Windows).
    const std::string dir = ResolvePath(updateDir);
    UpdateVersions versions;
    if (!ListPlainFiles(dir, versions.names) || !ChangeDirectory(dir)) {
        versions.names.clear();
        versions.result = UpdateListResult::Unavailable;
        return versions;
    }
    if (versions.names.empty()) {
        versions.result = UpdateListResult::Empty;
        return versions;
    }
    SortVersionsDescending(versions.names);
    versions.result = UpdateListResult::Listed;
    return versions;
}
