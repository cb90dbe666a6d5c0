// The journal's copy of the log: when the program's standard error is
// systemd's journal stream (JOURNAL_STREAM names it), every log line also
// goes there, behind the syslog priority prefix "<N>" that journald reads,
// so that `journalctl -u valtorin -p warning` shows what went wrong. The
// category decides the priority (journalpriority), and the bit set
// JournalFlags which of the lines LogFlags lets through are copied: by
// default only what an administrator reads at information level and above,
// never the details of every step, reply and request. journal_posix.cpp
// recognises the stream; on Windows there is none, and the copy is never made.
#pragma once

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

// True when JournalFlags sends category to the journal.
bool journalenabled(int32_t category);

// Sends the log line to the journal when standard error is the journal's
// stream and JournalFlags enables its category; nothing otherwise. The
// check of the stream is made once, at the first line.
void journalline(int32_t category, std::string_view line);

// True when standard error is the stream JOURNAL_STREAM names.
bool stderrisjournal();
