// The rate of the system clock as the program sets it: the frequency
// correction that keeps the clock at the true rate, and on top of it the
// temporary extra rate of a slew, which moves the clock by a small offset
// without a step. Both go to the system as one rate correction, rounded to
// its resolution; what the rounding leaves is carried and given later, so
// that a coarse adjustment (Windows' whole units per increment) still keeps
// the clock to the microsecond on average.
//
// Where the smooth clock does not run at the corrected rate (Windows'
// counters, or the real counters beneath a dry run's simulated clock), what
// the correction moved the system clock against the smooth clock is counted
// here, so that the program's own time scale runs with the system clock.
//
// A slew never outlives the program: every stop ends it, and a start that
// finds the rate a killed run left behind (kept in valtorin_rate.txt in the
// data folder) restores the one that run found.
#pragma once

#include "base/timefloat.h"

struct tclockratestate {
    bool active = false; // the program sets the rate
    timefloat found = 0; // the rate correction found at start
    timefloat frequency = 0; // the rate correction wanted, without a slew
    timefloat debt = 0; // seconds the clock has still to be moved by rate: the slew's rest
    timefloat inforce = 0; // the rate correction set on the system, since `since`
    timefloat followed = 0; // the part of inforce the smooth clock follows
    timefloat since = 0; // smooth clock at which inforce was last accounted
    timefloat sleptsince = 0; // seconds the machine had slept by then
    timefloat advance = 0; // seconds the rate moved the system clock against the smooth clock until since
    timefloat lowest = 0, highest = 0; // the range of rates set in this run, as the leftover file holds it
    bool leftoverkept = false; // valtorin_rate.txt stands for this run
};

extern tclockratestate clockratestate;

// Name of the leftover file, in the data folder.
inline constexpr const char* ratefilename = "valtorin_rate.txt";

// The fastest extra rate of a slew, in seconds per second.
inline constexpr timefloat maxslewrate = 0.0005L;

// Takes over the rate: restores what a killed run left, reads the rate
// correction found and notes it in the leftover file. False (and nothing
// active) where the system has no rate correction to set.
bool startrate();

// Sets the wanted frequency correction (clamped to its bound).
void setratefrequency(timefloat frequency);

// Moves the clock by seconds through the rate, at most maxslewrate.
void slewby(timefloat seconds);

// Drops what a slew has still to do: a step has set the clock instead.
void dropslew();

// Once a second: accounts for the rate given since the last call and sets
// the next one.
void ratetick();

// Seconds the system clock has still to move by slew (positive: forward).
timefloat slewremaining();

// Seconds the rate correction has moved the system clock against the smooth
// clock since start, until the smooth clock's reading now; the program's own
// time scale adds it. A sleep of the machine, in which no rate runs, is
// taken out at the next tick.
timefloat rateadvance(timefloat now);

// At every stop: ends the slew, leaves the frequency correction (the clock's
// right rate) and removes the leftover file.
void stoprate();
