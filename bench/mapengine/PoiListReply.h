/*
 * Builds a JSON reply text by appending numbered place entries to a fixed head until the byte
 * target or maxPois is reached. The entry that crosses the target is kept whole, so the text can
 * run past it.
 */
#ifndef BENCH_MAPENGINE_POILISTREPLY_H
#define BENCH_MAPENGINE_POILISTREPLY_H

#include <climits>
#include <cstdio>
#include <string>

// A keyword-list reply of about the given size (or of at most maxPois
// places), shaped like the service's.
inline std::string PoiListReply(size_t bytes, int maxPois = INT_MAX) {
    static const char* const kNames[] = {"星光咖啡", "中关村大街餐厅", "西单商场", "北京饭店", "海淀公园", "银行营业厅"};
    std::string out = "{\"result\":{\"type\":11,\"error\":0,\"total\":900,\"op_gel\":0,\"wd\":\"咖啡\"},"
                      "\"psrs\":{\"SENum\":0,\"SEResult\":[]},\"suggest_query\":[{\"query\":\"咖啡馆\"}],\"content\":[";
    for (int i = 0; out.size() < bytes && i < maxPois; ++i) {
        char poi[512];
        // Entry 7 is preceded by a comma, takes kNames[1] with 7 appended, and gets poiType 2 and
        // dis 91.
        std::snprintf(poi, sizeof poi,
                      "%s{\"geo\":\".=rYJPNB0BmycA;\",\"poiType\":%d,\"name\":\"%s%d\",\"uid\":\"%024x\",\"dis\":%d,"
                      "\"addr\":\"北京市海淀区;北京市海淀区;中关村大街%d号\",\"tel\":\"010-%08d\",\"detail\":%d}",
                      i ? "," : "", i % 5, kNames[i % 6], i, i * 7919, i * 13 % 20000, i % 300, i * 31, i % 2);
        out += poi;
    }
    return out + "]}";
}

#endif
