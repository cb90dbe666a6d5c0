// The frame of the system's arrival stamps. Where the system stamps each
// datagram as it arrives (Linux), it stamps it on the wall clock, which this
// program's own steps move: a datagram that waited in its socket across one
// of them carries a stamp of the old frame, and read against the clock of
// the new one its age would be off by the step. The steps the program made
// are noted here (on the monotonic clock, which no step moves), and each
// stamp is carried over to the monotonic clock at the read, corrected by
// every noted step that came after it. Where the system stamps on the
// performance counter (Winsock), the stamp is already in the frame of the
// readings and is only checked.
#pragma once

#include <cstdint>

// One of our steps of the wall clock: when it was made, on the monotonic
// clock, and by how much it moved the wall clock, both in nanoseconds.
struct twallstep {
    int64_t monotonic = 0;
    int64_t delta = 0;
};

// The most recent steps; a datagram never waits in its socket for longer
// than a few of them take.
constexpr int32_t wallstepsheld = 8;

struct tstampframestate {
    twallstep steps[wallstepsheld]{};
    int32_t count = 0; // steps noted so far (those beyond wallstepsheld forgotten)
};

extern tstampframestate stampframestate;

// Notes that the program has just stepped the wall clock by delta, at
// monotonic: nanoseconds of the clock the socket calls read arrivals
// against (CLOCK_MONOTONIC).
void notewallstep(int64_t monotonic, int64_t delta);

// The monotonic time of an arrival stamped at stamp on the wall clock, the
// wall clock reading wallnow and the monotonic clock mononow at the read.
// A stamp is taken to be of the frame in which it lies between the step
// before it and now; read in the frame after a step it would lie before
// that step (or after the read), so it belongs to the frame before. Only
// after a step back can a stamp fit both frames, when it waited for longer
// than the step: the later frame is taken, off by no more than the step. A
// stamp that fits no frame (after the read, or after the end of the frame
// it would be of: another program stepped the clock while it waited) is
// taken as the read.
int64_t monotonicarrival(int64_t stamp, int64_t wallnow, int64_t mononow);

// Seconds a stamp may lie before the read that hands it over: a datagram
// waits in its socket no longer, and a count of any other clock lies far
// outside.
constexpr int64_t maxstampage = 60;

// The arrival reading of a datagram that the system stamped with stamp (0:
// no stamp), read when the counter showed now; both are counts of the
// counter that ticks frequency times a second (the performance counter,
// which Winsock's software stamps count). The stamp counts where it can be
// this datagram's: not after the read and at most maxstampage before it. A
// stamp of another clock (a network adapter's) cannot, and the read's own
// reading stands in.
int64_t counterarrival(int64_t stamp, int64_t now, int64_t frequency);
