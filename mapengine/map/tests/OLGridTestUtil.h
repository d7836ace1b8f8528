/*
 * Stands in for the engine's host and the downloader's timer interface, so tests run without a
 * real message loop. QuietOLHost ignores its calls, while GridHost keeps them in order for a test
 * to inspect.
 */
#ifndef ZMENGINE_TEST_OLGRIDTESTUTIL_H
#define ZMENGINE_TEST_OLGRIDTESTUTIL_H

#include <string>
#include <vector>

#include "OLEngine.h"
#include "OLGridMan.h"

namespace zmtest {

// An engine host that drops what the engine posts.
struct QuietOLHost : zmengine::IOLEngineHost {
    void PostMessage(int, unsigned int, unsigned int, long) override {}
    int OfflineTaskSearch(zmengine::CVArray<int, int>&) override { return 1; }
    void ConfigureFileUpdated(const zmengine::CVString&) override {}
    void GridManCommand(int, int) override {}
};

// The downloader's timers and user-interface messages, recorded.
struct GridHost : zmengine::IOLGridTimer {
    // Packs both values into one number: id 7 with 500 ms gives 700500, unambiguous while ms is
    // from 0 to 99999.
    void SetTimer(int id, int ms) override { set.push_back(id * 100000 + ms); }
    void KillTimer(int id) override { killed.push_back(id); }
    void SendUiMessage(unsigned int m, unsigned int w, long l) override {
        sent.push_back(std::to_string(m) + "/" + std::to_string(w) + "/" + std::to_string(l));
    }
    std::vector<int> set, killed;
    std::vector<std::string> sent;
};

}  // namespace zmtest

#endif
