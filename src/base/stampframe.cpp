// The noted steps of the wall clock and the carrying over of an arrival
// stamp to the monotonic clock, newest step first; the check of a stamp
// taken on the counter that the arrival readings come from.
#include "base/stampframe.h"

#include <algorithm>

tstampframestate stampframestate;

void notewallstep(int64_t monotonic, int64_t delta)
{
    tstampframestate& s = stampframestate;
    s.steps[s.count % wallstepsheld] = {monotonic, delta};
    ++s.count;
}

int64_t monotonicarrival(int64_t stamp, int64_t wallnow, int64_t mononow)
{
    const tstampframestate& s = stampframestate;
    // The arrival on the monotonic clock if the stamp is of the current frame.
    int64_t arrival = mononow - (wallnow - stamp);
    int64_t frameend = mononow;
    const int32_t held = std::min(s.count, wallstepsheld);
    for (int32_t back = 1; back <= held; ++back) {
        const twallstep& step = s.steps[(s.count - back) % wallstepsheld];
        if (arrival >= step.monotonic && arrival <= frameend)
            break;
        // Of the frame before this step: the wall clock then stood delta
        // behind, so the same stamp came delta later.
        arrival += step.delta;
        frameend = step.monotonic;
    }
    // A stamp after the end of the oldest frame it could still be of fits
    // no frame of ours: another program stepped the clock while it waited.
    // The read is then the best guess of its arrival; any step of ours
    // added would make it as old as that step.
    return arrival <= frameend ? arrival : mononow;
}

int64_t counterarrival(int64_t stamp, int64_t now, int64_t frequency)
{
    if (stamp <= 0 || stamp > now || frequency <= 0)
        return now;
    return now - stamp <= maxstampage * frequency ? stamp : now;
}
