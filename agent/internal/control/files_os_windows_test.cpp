// File transfer's Windows path rules, links (junctions) and download
// folder are tested in files_windows_test.cpp; here only what the portable
// tests expect.
#include "control/files_fixture_test.h"

namespace tovc::control {

const PathRules kPathRules{"C:\\", "Use a full path, like C:\\Users\\…", "C:\\x\\NUL",
                           "Network and device paths can't be used."};

}  // namespace tovc::control
