// The history's line of a cycle: every field in its column, the empty ones
// of a cycle that did not synchronise, and a reason that holds a comma or a
// quote kept whole in one field.
#include "shell/run/tracking.h"

#include <gtest/gtest.h>

#include "clock/drift.h"
#include "sync/outcome.h"

namespace {

class Tracking : public ::testing::Test {
protected:
    Tracking()
    {
        syncoutcome = tsyncoutcome{};
        driftstate = tdriftstate{};
    }
    ~Tracking() override { syncoutcome = tsyncoutcome{}; }
};

TEST_F(Tracking, ASynchronisedCycleFillsEveryColumnButTheReason)
{
    beginqueries({tservername{"127.0.0.1", "123"}, tservername{"127.0.0.2", "123"}, tservername{"::1", "123"}});
    notereply(0, 0.0125L, 0.0004L, "", 2);
    notereply(1, 0.0123L, 0.0002L, "", 2);
    notereply(2, 2.0L, 0.0001L, "", 2);
    syncoutcome.queries[0].mean = syncoutcome.queries[1].mean = tqueryreport::tmean::used;
    syncoutcome.queries[2].mean = tqueryreport::tmean::falseticker;
    syncoutcome.synchronised = true;
    syncoutcome.lastoffset = syncoutcome.laststep = 0.0124L;
    syncoutcome.reference = treference{true, 3, "127.0.0.2", 0.003L, 0.0005L};
    driftstate.drift = -1.25e-5L;
    EXPECT_EQ(trackingline(1798065600),
        "2026-12-23T22:40:00Z,1798065600,yes,0.012400,0.012400,step,-12.500,2,0.000200,0.002000,\n");
    syncoutcome.laststep = 0;
    EXPECT_NE(trackingline(1798065600).find(",0.000000,none,"), std::string::npos);
}

TEST_F(Tracking, AFailedCycleLeavesItsValuesEmptyAndQuotesItsReason)
{
    noteunsynchronised("servers disagree: 127.0.0.1 +0.5, 127.0.0.2 \"-0.5\"");
    EXPECT_EQ(trackingline(1798065600),
        "2026-12-23T22:40:00Z,1798065600,no,,,,0.000,0,,,\"servers disagree: 127.0.0.1 +0.5, 127.0.0.2 "
        "\"\"-0.5\"\"\"\n");
    EXPECT_EQ(std::string(trackingheader).find("time,unix_time,synchronised,offset,correction,method,"), 0u);
}

} // namespace
