// The journal's copy of the log: when the program's standard error is
// systemd's journal stream (JOURNAL_STREAM names it), every log line also
// goes there, behind the syslog priority prefix "<N>" that journald reads,
// so that `journalctl -u valtorin -p warning` shows what went wrong. The
// category decides the priority (journalpriority), and the bit set
// JournalFlags which of the lines LogFlags lets through are copied: by
// default only what an administrator reads at information level and above,
// never the details of every step, reply and request. The copy never waits
// for the journal: a journal that stalls, restarts or throttles costs lines,
// counted and told once it reads again, never the loop's time.
// journal_posix.cpp recognises the stream and writes to it without
// blocking; on Windows there is none, and the copy is never made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The syslog priority of a log category: 3 (error) for the failures of
// category 6; 4 (warning) for the protocol anomalies and time-server
// failures of category 11; 7 (debug) for the details of categories 0, 7, 8,
// 9 and 10 (step details, name resolutions, replies, their header fields,
// requests); 6 (information) for every other category.
int journalpriority(int32_t category);

// The journal's line for a finished log line (with or without its line
// end): the prefix, the line, and one "\n".
std::string journaltext(int32_t category, std::string_view line);

// The journal's line that counts the lines it missed.
std::string journallosttext(int64_t lost);

struct tjournalstate {
    bool checked = false; // standard error has been looked at (once, at the first line)
    bool journal = false; // standard error is the journal's stream
    std::string pending; // the rest of a line the journal took only in part
    int64_t lost = 0; // lines dropped since the journal last took one
};

extern tjournalstate journalstate;

// True when JournalFlags sends category to the journal.
bool journalenabled(int32_t category);

// Sends the log line to the journal when standard error is the journal's
// stream and JournalFlags enables its category; nothing otherwise. A line the journal cannot take at once is
// dropped and counted; the next line it takes is preceded by the count.
void journalline(int32_t category, std::string_view line);

// True when standard error is the stream JOURNAL_STREAM names.
bool stderrisjournal();

// Writes to the journal's stream without waiting (the stream is made
// non-blocking at the first call); the number of bytes it took, 0 when it
// is full or gone. Replaceable so that tests can stall the journal.
using tjournalwriter = size_t (*)(std::string_view text);
extern tjournalwriter journalwriter;

// The system's write, journalwriter's own.
size_t systemjournalwrite(std::string_view text);
