// The read-back of the updated slots as a step of its own: which rows it
// reads, and what it makes of a slot that cannot be asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baseunit/slot_verify.h"
#include "workflows/verify.h"
#include "tests/support/step_harness.h"

namespace {

TEST(VerifySlots, ReadsOnlyUpdatedSlotsWhoseFileHasAVersion) {
    BaseUnitTarget unit;
    unit.m_nSlotCount = 8;
    const int states[9] = {SLOT_UPDATED, SLOT_UNVERIFIED, SLOT_FAILED, SLOT_SKIPPED, SLOT_UPDATED,
                           SLOT_DECLINED, SLOT_ABORTED, SLOT_IDLE, SLOT_UPDATED};
    for (size_t k = 0; k < 9; ++k) {
        unit.rows[k].state = states[k];
        unit.rows[k].m_szSlotFile = "TQ424_1.05";
    }
    unit.rows[4].m_szSlotFile = "TQ424_new";  // version 0: no controller was programmed
    StepHarness h;  // no port: nothing answers
    StepContext ctx = h.Ctx();
    const std::vector<SlotVerification> checked = VerifySlots(ctx, unit);
    // The ninth row lies beyond the unit's eight slots.
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0].slot, 1);
    EXPECT_EQ(checked[1].slot, 2);
    for (const SlotVerification& c : checked) {
        EXPECT_EQ(c.verdict, SlotVerdict::NoAnswer) << c.slot;
        EXPECT_EQ(c.version, "") << c.slot;
        EXPECT_EQ(c.file, "TQ424_1.05") << c.slot;
    }
    EXPECT_TRUE(h.wnd.boxes.empty());
    EXPECT_TRUE(AnySlotToVerify(unit));
    unit.rows[0].state = SLOT_FAILED;
    unit.rows[1].state = SLOT_FAILED;
    EXPECT_FALSE(AnySlotToVerify(unit));
}

TEST(VersionTextsAgree, SlotVersionsByNumberAndHexadecimalMinor) {
    struct Case {
        const char* version;
        const char* file;
        bool agrees;
    };
    const Case cases[] = {
        {"Ver.: 1.05", "TQ424_1.05", true},  {"Ver.: 1.05", "TQ424_1.06", false},
        {"Ver.: 1.0a", "TQ424_1.0A", true},  {"Ver.: 1.0a", "TQ424_1.00", false},
        {"Ver.:02.21", "TQ70_2.21", true},   {"Ver.: 2.21", "TQ70_1.21", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionTextsAgree(c.version, c.file), c.agrees) << c.version << " / " << c.file;
}

}  // namespace
