// Name resolution: literals never reach the resolver, answers keep the
// resolver's order and both families, failures give an empty list, and the
// IPv4-only replacements (fed by a fake classic lookup) chain several answers
// in order and refuse IPv6. Only "localhost" and literal addresses are ever
// given to the system resolver.
#include "nexio/dnswin.h"
#include "nexio/resolver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace nexio;

namespace {

// A resolver that answers from a script and records what it was asked.
struct tscript {
    std::vector<std::string> names;
    int32_t hintsfamily = -1;
    int32_t result = 0;
    std::vector<taddrinfo> answers;
    std::vector<tsockaddrbuf> sockaddrs;
    const taddrinfo* freed = nullptr;
};
// Plain function pointers carry no state, so the scripted functions share this object.
// ScriptedResolver::SetUp replaces it whole before each of its tests.
tscript script;

// Hands out a pointer to the first element of script.answers, so the records stay owned by the
// script. With no answers the list is null, whatever script.result says.
int32_t scriptedgetaddrinfo(const char* name, const char* service, const taddrinfo* hints, taddrinfo** result)
{
    script.names.push_back(name);
    EXPECT_STREQ(service, "1");
    script.hintsfamily = hints->family;
    *result = script.answers.empty() ? nullptr : script.answers.data();
    return script.result;
}

// Frees nothing, since the records live in script.answers. It keeps the pointer so a test can
// check that the head of the list was given back.
void scriptedfreeaddrinfo(taddrinfo* info)
{
    script.freed = info;
}

void addanswer(const char* text, int32_t family)
{
    tipaddress ip;
    ASSERT_TRUE(ipstrtobin(text, ip));
    tsockaddrbuf addr;
    const int32_t length = makesockaddr(ip, "1", addr);
    // The address is not linked to its record yet: a later push_back may move the elements and
    // leave the pointer dangling.
    script.sockaddrs.push_back(addr);
    taddrinfo info;
    info.family = family;
    info.addrlen = static_cast<size_t>(length);
    script.answers.push_back(info);
}

// Links the scripted answers to their socket addresses, in order.
void chainanswers()
{
    // Must run after the last addanswer, because growth of either vector would invalidate addr and
    // next. Four answers become 0, 1, 2, 3 and then null.
    for (size_t i = 0; i < script.answers.size(); ++i) {
        script.answers[i].addr = script.sockaddrs[i].bytes;
        script.answers[i].next = i + 1 < script.answers.size() ? &script.answers[i + 1] : nullptr;
    }
}

std::vector<std::string> texts(const tipaddresslist& list)
{
    std::vector<std::string> result;
    for (int32_t i = 0; i < addresslistcount(list); ++i) {
        tipaddress ip;
        addresslistget(list, i, ip);
        result.push_back(ipbintostr(ip));
    }
    return result;
}

// Classic lookups that answer from a list of addresses.
std::vector<tipv4bytes> classicanswers;
// Returned by both fake lookups; they still fill in their answer when it is not zero.
int32_t classicerror = 0;
std::string classicname;
std::vector<std::string> classicasked;

int32_t fakehostbyname(const char* name, std::vector<tipv4bytes>& addresses)
{
    classicasked.push_back(name);
    addresses = classicanswers;
    return classicerror;
}

int32_t fakehostbyaddr(const tipv4bytes& address, std::string& name)
{
    classicasked.push_back(std::to_string(address[0]) + "." + std::to_string(address[3]));
    name = classicname;
    return classicerror;
}

// Puts the scripted functions below resolvename and the forward lookups. TearDown empties the
// table, so the script does not stay in use for later tests.
class ScriptedResolver : public ::testing::Test {
protected:
    void SetUp() override
    {
        script = tscript{};
        // The table is filled before the first lookup, since loadresolver keeps a table that is
        // already filled.
        resolvertable = {scriptedgetaddrinfo, scriptedfreeaddrinfo, getnameinfoemu};
    }
    void TearDown() override { resolvertable = tresolvertable{}; }
};

// Runs the replacements over the fake lookups: resolvename calls getaddrinfoemu through the table,
// and that reaches fakehostbyname through hostlookup.
class Replacements : public ::testing::Test {
protected:
    void SetUp() override
    {
        classicanswers = {};
        classicerror = 0;
        classicname = {};
        classicasked = {};
        hostlookup = {fakehostbyname, fakehostbyaddr};
        resolvertable = {getaddrinfoemu, freeaddrinfoemu, getnameinfoemu};
    }
    void TearDown() override
    {
        // Back to the default lookups, which ReplacementsOnTheSystemsLocalhost needs to reach the
        // system's own.
        hostlookup = thostlookup{};
        resolvertable = tresolvertable{};
    }
};

} // namespace

TEST_F(ScriptedResolver, LiteralsGiveOneEntryWithoutTheResolver)
{
    for (const char* literal : {"192.0.2.1", "::1", "::ffff:192.0.2.1", "0.0.0.0"}) {
        // Starts with junk, so the call has to replace the list and not add to it.
        tipaddresslist list = "stale";
        forwardlookuplist(literal, list);
        ASSERT_EQ(addresslistcount(list), 1) << literal;
        // An empty list takes 5 bytes (see FailureGivesAnEmptyListAndTheCode), so the one entry
        // takes 20, for IPv4 and IPv6 alike.
        EXPECT_EQ(list.size(), 25u);
        tipaddress ip;
        forwardlookup(literal, ip);
        tipaddress expected;
        ipstrtobin(literal, expected);
        EXPECT_TRUE(ipequal(ip, expected)) << literal;
    }
    EXPECT_TRUE(script.names.empty());
}

TEST_F(ScriptedResolver, AnswersKeepTheResolversOrderAndBothFamilies)
{
    addanswer("2001:db8::1", ipfamilyv6);
    addanswer("192.0.2.7", ipfamilyv4);
    // Family 17 is neither ipfamilyv4 nor ipfamilyv6, so this record is skipped although its
    // address is valid: four answers give three entries.
    addanswer("192.0.2.8", 17);
    addanswer("192.0.2.9", ipfamilyv4);
    chainanswers();
    tipaddresslist list;
    // On success resolvename leaves the error as it was, so 55 must survive the call.
    int32_t error = 55;
    resolvename("time.example", ipfamilynone, error, list);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"2001:db8::1", "192.0.2.7", "192.0.2.9"}));
    EXPECT_EQ(error, 55);
    EXPECT_EQ(script.hintsfamily, ipfamilynone);
    EXPECT_EQ(script.freed, script.answers.data());

    tipaddress first;
    // forwardlookup takes the first entry. It asks the resolver again, which is why the name is
    // recorded twice.
    forwardlookup("time.example", first);
    EXPECT_EQ(ipbintostr(first), "2001:db8::1");
    EXPECT_EQ(script.names, (std::vector<std::string>{"time.example", "time.example"}));
}

TEST_F(ScriptedResolver, FailureGivesAnEmptyListAndTheCode)
{
    script.result = 11001;
    tipaddresslist list = "stale";
    int32_t error = 0;
    resolvename("nowhere.example", ipfamilyv4, error, list);
    // The length is given because the zero byte belongs to the list; without it the string would
    // end after "bipl".
    EXPECT_EQ(list, std::string("bipl\0", 5));
    EXPECT_EQ(error, 11001);
    EXPECT_EQ(script.hintsfamily, ipfamilyv4);
    EXPECT_EQ(script.freed, nullptr);

    tipaddress ip = {};
    // Preset to a real family, so that the failed lookup has to reset it to ipfamilynone.
    ip.family = ipfamilyv4;
    forwardlookup("nowhere.example", ip);
    EXPECT_EQ(ip.family, ipfamilynone);
}

// Empty text is not taken for a literal and is passed on as it is. The script then reports success
// with a null list, which must give a list of no entries.
TEST_F(ScriptedResolver, EmptyHostTextGoesToTheResolver)
{
    tipaddresslist list;
    forwardlookuplist("", list);
    EXPECT_EQ(script.names, (std::vector<std::string>{""}));
    EXPECT_EQ(addresslistcount(list), 0);
}

TEST_F(ScriptedResolver, NameWithAZeroByteResolvesNothing)
{
    tipaddresslist list;
    int32_t error = 0;
    // The 18 bytes are 9 for "localhost", the zero, and 8 for ".example". Read as a C string the
    // name would end at the zero and resolve as "localhost", so it is refused before the resolver
    // is asked.
    resolvename(std::string_view("localhost\0.example", 18), ipfamilynone, error, list);
    EXPECT_TRUE(script.names.empty());
    EXPECT_EQ(error, resolvehostnotfound);
    EXPECT_EQ(addresslistcount(list), 0);
}

TEST_F(Replacements, SeveralIpv4AnswersChainInOrder)
{
    classicanswers = {{192, 0, 2, 3}, {192, 0, 2, 1}, {10, 0, 0, 2}};
    tipaddresslist list;
    int32_t error = 0;
    resolvename("three.example", ipfamilynone, error, list);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"192.0.2.3", "192.0.2.1", "10.0.0.2"}));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(classicasked, (std::vector<std::string>{"three.example"}));
}

TEST_F(Replacements, Ipv6OnlyRequestIsRefusedWithoutALookup)
{
    // An IPv4 answer is ready, so the empty list can only come from the refusal.
    classicanswers = {{192, 0, 2, 3}};
    tipaddresslist list;
    int32_t error = 0;
    resolvename("three.example", ipfamilyv6, error, list);
    EXPECT_EQ(addresslistcount(list), 0);
    EXPECT_EQ(error, 11003);
    EXPECT_TRUE(classicasked.empty());
}

TEST_F(Replacements, RecordsOfTheReplacement)
{
    classicanswers = {{192, 0, 2, 3}, {192, 0, 2, 4}};
    taddrinfo* answers = nullptr;
    // Null hints are accepted and put no limit on the family.
    ASSERT_EQ(getaddrinfoemu("two.example", "123", nullptr, &answers), 0);
    ASSERT_NE(answers, nullptr);
    ASSERT_NE(answers->next, nullptr);
    EXPECT_EQ(answers->next->next, nullptr);
    for (const taddrinfo* info = answers; info; info = info->next) {
        EXPECT_EQ(info->flags, 0);
        EXPECT_EQ(info->family, 2);
        EXPECT_EQ(info->socktype, 0);
        EXPECT_EQ(info->protocol, 0);
        EXPECT_EQ(info->addrlen, 16u);
        EXPECT_EQ(info->canonname, nullptr);
        tsockaddrbuf addr{};
        std::memcpy(addr.bytes, info->addr, 16);
        EXPECT_EQ(sockaddrfamily(addr), afinet);
        // The port is in network order, high byte first: 123 is stored as 0, 123.
        EXPECT_EQ(addr.bytes[2] << 8 | addr.bytes[3], 123);
    }
    // Bytes 4 to 7 hold the IPv4 address, so byte 7 is the last number of 192.0.2.3.
    EXPECT_EQ(answers->addr[7], 3);
    EXPECT_EQ(answers->next->addr[7], 4);
    // The list is released before answers is reused for the next one, which would otherwise leak.
    freeaddrinfoemu(answers);

    // A null service gives port 0.
    ASSERT_EQ(getaddrinfoemu("two.example", nullptr, nullptr, &answers), 0);
    EXPECT_EQ(answers->addr[2], 0);
    EXPECT_EQ(answers->addr[3], 0);
    freeaddrinfoemu(answers);
}

TEST_F(Replacements, AnswerWithoutAddressesAndFailedLookup)
{
    taddrinfo stale;
    // Points at a real record, so the call itself must write the null. A lookup that succeeds
    // without addresses returns 0 and a null list, so callers have to check both.
    taddrinfo* answers = &stale;
    EXPECT_EQ(getaddrinfoemu("none.example", "1", nullptr, &answers), 0);
    EXPECT_EQ(answers, nullptr);

    classicerror = 11001;
    EXPECT_EQ(getaddrinfoemu("none.example", "1", nullptr, &answers), 11001);
    EXPECT_EQ(answers, nullptr);
    tipaddresslist list;
    int32_t error = 0;
    resolvename("none.example", ipfamilynone, error, list);
    EXPECT_EQ(error, 11001);
    EXPECT_EQ(addresslistcount(list), 0);
}

TEST_F(Replacements, ReverseLookup)
{
    classicname = "time.example";
    tipaddress ip;
    ipstrtobin("192.0.2.9", ip);
    tsockaddrbuf addr;
    makesockaddr(ip, "1", addr);
    char host[64];
    ASSERT_EQ(getnameinfoemu(addr.bytes, 16, host, sizeof host, nullptr, 0, 0), 0);
    EXPECT_STREQ(host, "time.example");
    EXPECT_EQ(classicasked, (std::vector<std::string>{"192.9"}));

    // Room for four characters and the closing zero: "time.example" is cut to "time" and the call
    // still returns 0. The 'x' filling shows that the zero was written by the call.
    char shortroom[5];
    std::memset(shortroom, 'x', sizeof shortroom);
    ASSERT_EQ(getnameinfoemu(addr.bytes, 16, shortroom, sizeof shortroom, nullptr, 0, 0), 0);
    EXPECT_STREQ(shortroom, "time");

    classicerror = 11004;
    EXPECT_EQ(getnameinfoemu(addr.bytes, 16, host, sizeof host, nullptr, 0, 0), 11004);
}

TEST_F(Replacements, ReverseLookupOfIpv6IsRefused)
{
    tipaddress ip;
    ipstrtobin("::1", ip);
    tsockaddrbuf addr;
    makesockaddr(ip, "1", addr);
    char host[64];
    EXPECT_EQ(getnameinfoemu(addr.bytes, 28, host, sizeof host, nullptr, 0, 0), 11003);
    // A length of 4 cannot hold a socket address; it gets the same code as the full 28 bytes of
    // IPv6, and neither reaches the lookup.
    EXPECT_EQ(getnameinfoemu(addr.bytes, 4, host, sizeof host, nullptr, 0, 0), 11003);
    EXPECT_TRUE(classicasked.empty());
}

TEST(Resolver, TableIsFilledOnceAndKept)
{
    // An empty table makes loadresolver fetch the system's functions. The second call must keep
    // what the first one stored.
    resolvertable = tresolvertable{};
    loadresolver();
    const tresolvertable first = resolvertable;
    EXPECT_NE(first.getaddrinfo, nullptr);
    EXPECT_NE(first.freeaddrinfo, nullptr);
    EXPECT_NE(first.getnameinfo, nullptr);
    EXPECT_NE(first.getaddrinfo, getaddrinfoemu);
    loadresolver();
    EXPECT_EQ(resolvertable.getaddrinfo, first.getaddrinfo);
    EXPECT_EQ(resolvertable.getnameinfo, first.getnameinfo);
}

TEST(Resolver, LocalhostResolvesToLoopback)
{
    resolvertable = tresolvertable{};
    tipaddresslist list;
    forwardlookuplist("localhost", list);
    ASSERT_GT(addresslistcount(list), 0);
    // The system may answer with either family or both, so each entry is checked against both
    // loopback forms.
    for (const std::string& text : texts(list))
        EXPECT_TRUE(text == "::1" || text.starts_with("127.")) << text;
    tipaddress first;
    forwardlookup("localhost", first);
    EXPECT_NE(first.family, ipfamilynone);
}

// getaddrinfo may return one record per socket type when the hints name none; the address must
// still be listed once.
TEST(Resolver, SystemAnswersOncePerAddress)
{
    resolvertable = tresolvertable{};
    tipaddresslist list;
    int32_t error = 0;
    resolvename("127.0.0.1", ipfamilynone, error, list);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"127.0.0.1"}));
}

TEST(Resolver, SystemNumericReverseLookup)
{
    resolvertable = tresolvertable{};
    // The function is called straight from the table, so the table has to be filled first. Both
    // flags ask for digits, so the result does not depend on the names the system knows.
    loadresolver();
    tipaddress ip;
    ipstrtobin("127.0.0.1", ip);
    tsockaddrbuf addr;
    makesockaddr(ip, "123", addr);
    char host[64] = {}, service[16] = {};
    const int32_t numerichost = 0x02, numericservice = 0x08; // Winsock's NI_NUMERICHOST, NI_NUMERICSERV
    ASSERT_EQ(resolvertable.getnameinfo(
                  addr.bytes, 16, host, sizeof host, service, sizeof service, numerichost | numericservice),
        0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(service, "123");
}

TEST(Resolver, ReplacementsOnTheSystemsLocalhost)
{
    taddrinfo* answers = nullptr;
    ASSERT_EQ(getaddrinfoemu("localhost", "1", nullptr, &answers), 0);
    ASSERT_NE(answers, nullptr);
    // Byte 4 is the first number of the address, 127 for any IPv4 loopback address.
    EXPECT_EQ(answers->addr[4], 127);
    freeaddrinfoemu(answers);
}
