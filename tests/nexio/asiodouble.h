// Stand-ins for the handles the event core routes socket events to: one plain
// tnasio and one TNsocket, each recording what reached it as a line of text.
#pragma once

#include <string>
#include <vector>

#include "nexio/asio.h"
#include "nexio/socket.h"

class tasiodouble : public nexio::tnasio {
public:
    using nexio::tnasio::tnasio;
    // Closed again, so that destruction has nothing to close.
    ~tasiodouble() override { state = nexio::tasiostate::closed; }

    void internalclose(uint16_t error) override { calls.push_back("internalclose " + std::to_string(error)); }
    void handleevents(bool readable, bool writable) override
    {
        calls.push_back(std::string("handleevents ") + (readable ? "r" : "-") + (writable ? "w" : "-"));
        if (onhandleevents)
            onhandleevents();
    }
    void closehandle(int32_t) override { }
    int32_t writehandle(int32_t, const void*, int32_t) override { return -1; }
    int32_t readhandle(int32_t, void*, int32_t) override { return -1; }

    std::vector<std::string> calls;
    void (*onhandleevents)() = nullptr;
};

// A socket without descriptors and without further addresses, so that a
// connectfailed reaching it only raises onopen with the error.
class tsocketdouble : public nexio::TNsocket {
public:
    tsocketdouble()
    {
        moreaddresses = false;
        readfd = writefd = -2;
        onopen = [this](nexio::tnasio*, int32_t error) { calls.push_back("onopen " + std::to_string(error)); };
    }
    ~tsocketdouble() override { state = nexio::tasiostate::closed; }

    void internalclose(uint16_t error) override { calls.push_back("internalclose " + std::to_string(error)); }
    void handleevents(bool readable, bool writable) override
    {
        calls.push_back(std::string("handleevents ") + (readable ? "r" : "-") + (writable ? "w" : "-"));
    }

    std::vector<std::string> calls;
};
