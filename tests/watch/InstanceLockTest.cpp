/*
 * Checks, case by case, which cgroup texts of the lock holder InstanceLock::InServiceCgroup should
 * count as the user service unit. The unit's own cgroup expects true, also when legacy hierarchy
 * lines come before the unified one. A desktop scope, a terminal session scope, a unit whose name
 * only ends the same, and empty text all expect false.
 */
#include "watch/InstanceLock.h"

#include <gtest/gtest.h>

namespace {

// /proc/PID/cgroup of the process holding the lock, as the kernel writes it.
struct CgroupCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* text;
  bool isService;
};

class InServiceCgroupCases : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(InServiceCgroupCases, NamesTheUserServiceOnly) {
  const CgroupCase& c = GetParam();
  // The text is read up to its terminating null, so the "NoCgroups" case passes an empty array.
  EXPECT_EQ(InstanceLock::InServiceCgroup(QByteArray(c.text)), c.isService);
}

INSTANTIATE_TEST_SUITE_P(
    Watch, InServiceCgroupCases,
    ::testing::Values(
        CgroupCase{"UnifiedService", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/sorvanto.service\n",
                   true},
        // The window started from a desktop menu lives in a scope of its own.
        CgroupCase{"UnifiedDesktopScope",
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-sorvanto-4242.scope\n", false},
        CgroupCase{"UnifiedTerminal", "0::/user.slice/user-1000.slice/session-3.scope\n", false},
        CgroupCase{"LegacyHierarchies",
                   "12:memory:/user.slice\n"
                   "1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/sorvanto.service\n"
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice/sorvanto.service\n",
                   true},
        CgroupCase{"SimilarUnitName",
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice/my-sorvanto.service\n", false},
        CgroupCase{"NoCgroups", "", false}),
    [](const ::testing::TestParamInfo<CgroupCase>& param) { return std::string(param.param.name); });

} // namespace
