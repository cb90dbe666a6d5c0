// The status as JSON: numbers, booleans, nulls and strings by the value's
// form, every byte a string may not hold escaped, the server lines as
// objects, and the same object for a folder without a status file.
#include "shell/run/statusjson.h"

#include <gtest/gtest.h>

namespace {

// Passes an instance state, an age in seconds and a status text to statusjson and compares the
// whole returned string, so key order, spacing and the final line end are fixed too. The fields
// follow the order of the text, after the three that come from the arguments.
TEST(StatusJson, ValuesTakeTheirJsonForm)
{
    // The awkward forms: 007 has leading zeros, which JSON numbers may not, and stays a string,
    // while port=00123 becomes 123; the bytes 01 and C3 are escaped one by one; a server's reason
    // runs to the end of its line, spaces and "=" included; and the last line, which has no line
    // end, is dropped.
    const std::string text = "version: 1.0\npid: 42\nlast_step: -\nlast_offset: -1.500000\nlast_sync: never\n"
                             "synchronised: yes\ndry_run: no\ndrift: 1.50000000000000E-0005\ncount: 007\n"
                             "reason: a \"quoted\" \\ word\x01\xC3\n"
                             "server: host=ntp.invalid port=123 address=- outcome=unresolved\n"
                             "server: host=127.0.0.1 port=00123 address=127.0.0.1 outcome=refused offset=-2.000000 "
                             "lag=0.000200 stratum=2 mean=falseticker reason=stratum 16 = unsynchronised\n"
                             "cut: no end";
    EXPECT_EQ(statusjson("running", 3, text),
        "{\"instance\": \"running\", \"running\": true, \"age_seconds\": 3, \"version\": \"1.0\", \"pid\": 42, "
        "\"last_step\": null, \"last_offset\": -1.500000, \"last_sync\": null, \"synchronised\": true, "
        "\"dry_run\": false, \"drift\": 1.50000000000000E-0005, \"count\": \"007\", "
        "\"reason\": \"a \\\"quoted\\\" \\\\ word\\u0001\\u00c3\", \"server\": ["
        "{\"host\": \"ntp.invalid\", \"port\": 123, \"address\": null, \"outcome\": \"unresolved\"}, "
        "{\"host\": \"127.0.0.1\", \"port\": 123, \"address\": \"127.0.0.1\", \"outcome\": \"refused\", "
        "\"offset\": -2.000000, \"lag\": 0.000200, \"stratum\": 2, \"mean\": \"falseticker\", "
        "\"reason\": \"stratum 16 = unsynchronised\"}]}\n");
}

TEST(StatusJson, NoStatusIsAnObjectToo)
{
    // An age of -1 becomes null, and the server array is present even when empty.
    EXPECT_EQ(statusjson("not running", -1, ""),
        "{\"instance\": \"not running\", \"running\": false, \"age_seconds\": null, \"server\": []}\n");
    // The length is given because the text begins with a null byte, which would otherwise end it.
    // Neither a line without a colon nor one with an empty key yields a field.
    EXPECT_EQ(statusjson("unknown", -1, std::string("\0\xff\n:\n", 5)),
        "{\"instance\": \"unknown\", \"running\": null, \"age_seconds\": null, \"server\": []}\n");
}

} // namespace
