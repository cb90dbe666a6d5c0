// The status as JSON: numbers, nulls and strings by the value's form, every
// byte a string may not hold escaped, the server lines as objects, and the
// same object for a folder without a status file.
#include "shell/statusjson.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusJson, ValuesTakeTheirJsonForm)
{
    const std::string text = "version: 0.1.0 (abc)\npid: 42\nlast_step: -\nlast_offset: -1.500000\n"
                             "drift: 1.50000000000000E-0005\ncount: 007\nreason: a \"quoted\" \\ word\x01\xC3\n"
                             "server: host=ntp.invalid port=123 address=- outcome=unresolved\n"
                             "server: host=127.0.0.1 port=00123 address=127.0.0.1 outcome=refused offset=-2.000000 "
                             "lag=0.000200 mean=falseticker reason=stratum 16 = unsynchronised\n"
                             "cut: no end";
    EXPECT_EQ(statusjson(true, 3, text),
        "{\"instance\": \"running\", \"age_seconds\": 3, \"version\": \"0.1.0 (abc)\", \"pid\": 42, "
        "\"last_step\": null, \"last_offset\": -1.500000, \"drift\": 1.50000000000000E-0005, \"count\": \"007\", "
        "\"reason\": \"a \\\"quoted\\\" \\\\ word\\u0001\\u00c3\", \"server\": ["
        "{\"host\": \"ntp.invalid\", \"port\": \"123\", \"address\": \"-\", \"outcome\": \"unresolved\"}, "
        "{\"host\": \"127.0.0.1\", \"port\": \"00123\", \"address\": \"127.0.0.1\", \"outcome\": \"refused\", "
        "\"offset\": -2.000000, \"lag\": 0.000200, \"mean\": \"falseticker\", "
        "\"reason\": \"stratum 16 = unsynchronised\"}]}\n");
}

TEST(StatusJson, NoStatusIsAnObjectToo)
{
    EXPECT_EQ(statusjson(false, -1, ""), "{\"instance\": \"not running\", \"age_seconds\": null, \"server\": []}\n");
    EXPECT_EQ(statusjson(false, -1, std::string("\0\xff\n:\n", 5)),
        "{\"instance\": \"not running\", \"age_seconds\": null, \"server\": []}\n");
}

} // namespace
