// Routes with their instruction texts, bus lines, route addresses,
// geocoding, location and the offline replies.
#include <cstdlib>
#include <cstring>

#include "JsonObjParser.h"
#include "JsonTools.h"
#include "RouteTexts.h"
#include "VStrUtil.h"

namespace zmengine {

namespace {

// A table entry for a code the reply sent: the empty text outside the table.
template <int N>
const char* TableText(const char (&table)[N][20], int code) {
    // N is deduced from the array itself, so the bound follows the table when entries are added or
    // removed. A code of -1 or N falls outside and yields the empty text instead of reading past
    // the table.
    return code >= 0 && code < N ? table[code] : "";
}

// The format has to consume exactly one int, since value is passed on as the sole argument.
CVString Formatted(const char* format, int value) {
    CVString out;
    out.Format(CVString(format), value);
    return out;
}

// An empty engine string holds no buffer at all.
int TextToInt(const CVString& text) { return text.IsEmpty() ? 0 : _wtoi(text); }

// Codes 2, 5 and 6 end a route: BuildCarTipString stops at such a key point when its step has no
// length. MarkedEndText has to cover the same set.
int IsEndAction(int code) { return code == 2 || code == 5 || code == 6; }

// Code 5 selects the left wording and 6 the right one. Any other code gets the neutral arrival
// text, so callers test IsEndAction first.
const char* MarkedEndText(int code) {
    return code == 5 ? kArriveEndLeftMarked : code == 6 ? kArriveEndRightMarked : kArriveEndMarked;
}

// Only these types may stand in for a missing road name. Any other unnamed road stays nameless,
// and the instruction then leaves the road out.
int IsNamedRoadType(int type) { return type == 1 || type == 9 || type == 12 || type == 16; }

// A step's name, or for the road types that carry one, the type's text.
CVString StepName(const tag_Link& step) {
    // A name that was sent wins over the type's text. An empty result is meaningful:
    // BuildCarTipString drops the whole road phrase when it gets one.
    if (step.roadName[0]) return CVString(step.roadName);
    if (IsNamedRoadType(step.roadType)) return CVString(TableText(roadtype, step.roadType));
    return CVString();
}

// The suffix must convert to exactly one engine character for a match. An empty text, or a suffix
// of another length, counts as not ending with it, so the callers append.
int EndsWith(const CVString& text, const char* gbkChar) {
    const CVString tail(gbkChar);
    const int n = text.GetLength();
    return n > 0 && tail.GetLength() == 1 && text[n - 1] == tail[0];
}

// Appends the suffix only when it is not there yet, so a name that already carries it is not
// doubled. An empty name comes out as the suffix alone.
CVString StationName(const char* name) {
    CVString s(name);
    if (!EndsWith(s, kStation)) s += kStation;
    return s;
}

// Cuts the name at its first opening parenthesis before looking at the ending, because the suffix
// test must see the short name. For example "12(A-B)" becomes "12" and then gets kRoad, while a
// short name ending in kLine or kRoad stays as it is.
CVString LineName(const char* name) {
    CVString s(name);
    const int paren = s.Find(static_cast<int>('('));
    if (paren >= 0) s = s.Left(paren);
    if (!EndsWith(s, kLine) && !EndsWith(s, kRoad)) s += kRoad;
    return s;
}

// Opening and closing tags for the marked variants of the texts. A marked text that leaves its tag
// open has to be followed by kFontEnd once the name or distance is in place.
const char kFont[] = "<font color=\"#000000\">";
const char kFontEnd[] = "</font>";

}  // namespace

// ---------------------------------------------------------------- texts

void FormatDisString(int metres, CVString& out) {
    // From 1000 metres on the value is given in kilometres, so 1500 is formatted as 1.5. A
    // distance of zero or less leaves out untouched, so callers pass a fresh string and read an
    // empty one as no distance.
    if (metres >= 1000) {
        out.Format(CVString(kKilometresFormat), static_cast<double>(static_cast<float>(metres) / 1000.0f));
    } else if (metres > 0) {
        // Rounds to the nearest ten with halves going up, and shows at least 10: 4 gives 10, 14
        // gives 10, 15 gives 20. Values from 995 to 999 come out as 1000 but still in the metres
        // format.
        out = Formatted(kMetresFormat, metres <= 10 ? 10 : (metres + 5) / 10 * 10);
    }
}

// Splits the seconds into days, hours and minutes and joins the parts that apply. Minutes are
// dropped once there is a full day: 90061 seconds give one day and one hour, while 3700 give one
// hour and one minute.
void FormatTimeString(int seconds, CVString& out) {
    CVString days, hours, minutes;
    const int d = seconds / 86400;
    if (d > 0) days = Formatted(kDaysFormat, d);
    seconds %= 86400;
    const int h = seconds / 3600;
    if (h > 0) {
        hours = Formatted(kHoursFormat, h);
        seconds -= h * 3600;
    }
    if (d <= 0) {
        int m = seconds / 60;
        // A duration under a minute is shown as one minute, so a short route does not read as
        // taking no time.
        if (d == 0 && h == 0 && m == 0) m = 1;
        minutes = Formatted(kMinutesFormat, m);
    }
    out = days + hours + minutes;
}

// Maps the policy number of the reply to one numbering shared by both kinds of route. Car policies
// 0 to 2 keep their value, bus policies 2, 3 and 4 become 4, 5 and 6, and everything else becomes
// 3. A bus policy of 1 therefore gives 3.
int int2PlanKind(EN_TRAFFIC_KIND kind, int policy) {
    if (kind == TRAFFIC_BUS) {
        if (policy == 2) return 4;
        if (policy == 3) return 5;
        if (policy == 4) return 6;
    } else if (kind == TRAFFIC_CAR && policy >= 0 && policy <= 2) {
        return policy;
    }
    return 3;
}

// ---------------------------------------------------------------- car and foot

int CJsonObjParser::GetRouteNode(cJSON* object, tag_BusRouteNode& node) {
    // Fails only when the node is not an object. The results of the single reads are not checked,
    // so a node with missing keys is still accepted, and the route parsers ignore this return
    // value too.
    if (!cJSON_IsObject(object)) return 0;
    node.busStop = JsonNumberIs(object, "bus_stop", 1);
    GetJsonItem(object, "uid", node.uid, sizeof node.uid, 0);
    GetJsonItem(object, "wd", node.name, sizeof node.name, 0);
    GetJsonItem(object, "pt", node.geo);
    return 1;
}

int CJsonObjParser::GetKPSFromJson(cJSON* object, tag_CarRouteKeyPt& kp, EN_TRAFFIC_KIND kind) {
    if (!cJSON_IsObject(object)) return 0;
    GetJsonItem(object, "a", kp.direction);
    GetJsonItem(object, "pt", kp.geo);
    // The same action code has different wording for walking and driving, so kind picks the table
    // here. The text is looked up only when a code was read, and a code outside the table gives an
    // empty text while the number itself is kept.
    if (GetJsonItem(object, "rt", kp.action))
        CopyText(kp.actionText, sizeof kp.actionText,
                 TableText(kind == TRAFFIC_FOOT ? walkrettype : rettype, kp.action));
    if (GetJsonItem(object, "tt", kp.turn)) CopyText(kp.turnText, sizeof kp.turnText, TableText(turtype, kp.turn));
    return 1;
}

int CJsonObjParser::GetLinkFromJson(cJSON* object, tag_Link& link) {
    if (!cJSON_IsObject(object)) return 0;
    GetJsonItem(object, "n", link.roadName, sizeof link.roadName, 0);
    // roadTypeText holds the text of any type in the table, whereas StepName uses a type's text
    // only for the few types that IsNamedRoadType admits.
    if (GetJsonItem(object, "t", link.roadType))
        CopyText(link.roadTypeText, sizeof link.roadTypeText, TableText(roadtype, link.roadType));
    GetJsonItem(object, "d", link.distance);
    GetJsonItem(object, "g", link.geo);
    return 1;
}

// Both arrays must be present, though they may be empty. Their order matters: BuildCarTipString
// pairs them by index, taking step i as the way to key point i and step i + 1 as the way on from
// it.
int CJsonObjParser::GetCarorFootRouteFromJson(cJSON* object, tag_CarRoute& route, EN_TRAFFIC_KIND kind) {
    GetJsonItem(object, "dis", route.distance);
    GetJsonItem(object, "time", route.time);
    cJSON* kps = JsonArray(object, "kps");
    if (!kps) return 0;
    for (cJSON* e = kps->child; e; e = e->next) {
        tag_CarRouteKeyPt kp;
        // Storing at the current size appends. Entries that are not objects are left out without
        // failing the route.
        if (GetKPSFromJson(e, kp, kind)) route.keyPoints.SetAtGrow(route.keyPoints.GetSize(), kp);
    }
    cJSON* rss = JsonArray(object, "rss");
    if (!rss) return 0;
    for (cJSON* e = rss->child; e; e = e->next) {
        tag_Link link;
        if (GetLinkFromJson(e, link)) route.steps.SetAtGrow(route.steps.GetSize(), link);
    }
    return 1;
}

// Driving and walking share one parser. The kind passed on decides only which table supplies the
// action texts.
int CJsonObjParser::ParseCarRouteRst(cJSON* reply, tag_CarRouteRst& rst) {
    return WholeOrNothing([&]() -> int {
        return ParseCarOrFootRouteRst(reply, rst, TRAFFIC_CAR);
    });
}

int CJsonObjParser::ParseFootRouteRst(cJSON* reply, tag_CarRouteRst& rst) {
    return WholeOrNothing([&]() -> int {
        return ParseCarOrFootRouteRst(reply, rst, TRAFFIC_FOOT);
    });
}

int CJsonObjParser::ParseCarOrFootRouteRst(cJSON* reply, tag_CarRouteRst& rst, EN_TRAFFIC_KIND kind) {
    return WholeOrNothing([&]() -> int {
        cJSON* result = JsonObject(reply, "result");
        if (!result) return 0;
        GetJsonItem(result, "total", rst.total);
        GetCityInfoFromJson(JsonObject(result, "start_city"), rst.startCity);
        // The end cities come as an array, unlike the start city, and the first entry is the one
        // used.
        cJSON* endCity = JsonArray(result, "end_city");
        if (endCity) GetCityInfoFromJson(endCity->child, rst.endCity);
        GetJsonItem(result, "sy", rst.policy);
        // The car mapping is applied to walking routes as well, so a policy of 1 stays 1 and a
        // policy of 5 becomes 3.
        rst.planKind = static_cast<uint8_t>(int2PlanKind(TRAFFIC_CAR, rst.policy));
        GetRouteNode(JsonObject(result, "start"), rst.start);
        cJSON* ends = JsonArray(result, "end");
        if (ends && ends->child) {
            // The destination is the last entry of "end": with entries A, B and C, rst.end is
            // filled from C. Going through the next links needs the non-empty check above, as last
            // must start on a real node.
            cJSON* last = ends->child;
            while (last->next) last = last->next;
            GetRouteNode(last, rst.end);
        }
        cJSON* content = JsonObject(reply, "content");
        if (!content || !GetCarorFootRouteFromJson(content, rst.route, kind)) return 0;
        // Needs the key points and steps complete, so it runs after the route has been read. It
        // uses the distance fields and not the geometry, so the joining below does not affect the
        // texts.
        BuildCarTipString(rst.route);

        // Each step's line starts where the one before it ended.
        RecList<tag_Link>& steps = rst.route.steps;
        // Starts at 1 because the first step has no predecessor. If step 0 ends at P and step 1
        // begins at A, step 1 becomes P, A and so on, which closes the gap between the two lines.
        for (int i = 1; i < steps.GetSize(); ++i) {
            const CComplexPt& prev = steps[i - 1].geo;
            const int lastPart = prev.GetPartSize() - 1;
            CVPointArray* head = steps[i].geo.GetPart(0);
            // There must be a last point to copy and a first part to receive it. A step with no
            // geometry on either side of the joint is left as it was.
            if (lastPart < 0 || prev.GetPartContentSize(lastPart) < 1 || !head) continue;
            head->InsertAt(0, prev.GetPartPt(lastPart, prev.GetPartContentSize(lastPart) - 1));
        }
        return 1;
    });
}

// Goes through the key points and writes their plain, marked and distance texts along with the
// instructions of the steps. The two lists may differ in length, so step accesses are checked
// against ns separately from nk.
void CJsonObjParser::BuildCarTipString(tag_CarRoute& route) {
    RecList<tag_CarRouteKeyPt>& kps = route.keyPoints;
    RecList<tag_Link>& steps = route.steps;
    const int nk = kps.GetSize();
    const int ns = steps.GetSize();
    int i = 0;
    while (i < nk) {
        // A step without length marks a place where nothing is travelled, the start or the end.
        // Other actions on such a step fall through to the ordinary handling below.
        if (i < ns && steps[i].distance == 0) {
            tag_CarRouteKeyPt& kp = kps[i];
            if (kp.action == 1) {
                const char* turn = TableText(turtype, kp.turn);
                kp.instruction = CVString(kFromStartTo) + turn + kSetOff;
                kp.distanceText = kp.instruction;
                kp.markedInstruction = CVString(kFromStartToMarked) + turn + kSetOff;
                // Moves on to the next key point within the same pass, so the start's own empty
                // step gets no instruction. The check keeps kps[i] in range below when the start
                // is the last key point.
                if (i != nk - 1) ++i;
            } else if (IsEndAction(kp.action)) {
                // The end gets the bare arrival text and finishes the route. Returning here leaves
                // any later key points and steps without texts.
                kp.instruction = kp.actionText;
                kp.distanceText = kp.actionText;
                kp.markedInstruction = MarkedEndText(kp.action);
                return;
            }
        }
        tag_CarRouteKeyPt& k = kps[i];
        tag_Link* step = i < ns ? &steps[i] : nullptr;
        // From here on i refers to the step and key point that follow, while k and step still
        // refer to the current ones.
        ++i;
        if (step) {
            const CVString r = StepName(*step);
            CVString road, roadMarked;
            // Without a name the phrase is left empty, and the instruction starts straight with
            // the action text.
            if (!r.IsEmpty()) {
                road = kAlong + r;
                roadMarked = kAlongMarked + r + kFontEnd;
            }
            CVString dist;
            FormatDisString(step->distance, dist);
            // FormatDisString leaves dist empty for a step of no length, so only the action text
            // and the comma remain.
            const CVString d = CVString(k.actionText) + dist + ",";
            step->instruction = road + d;
            step->markedInstruction = roadMarked + d;
        }
        CVString t(k.turnText);
        CVString m = kFont + t + kFontEnd;
        // Three texts grow side by side: t is plain, m carries the markup, and s is t with the
        // next distance added where there is one.
        CVString s = t;
        if (i < ns) {
            const tag_Link& next = steps[i];
            if (next.distance > 0) {
                const CVString q = StepName(next);
                if (!q.IsEmpty()) {
                    // Types 9 and 12 get the wording of kOnto, but only when the type's text
                    // stands in for the name. With a real road name the ordinary kEnter wording is
                    // used.
                    const bool onto = !next.roadName[0] && (next.roadType == 9 || next.roadType == 12);
                    t += onto ? kOnto : kEnter;
                    t += q;
                    m += onto ? kOntoMarked : kEnterMarked;
                    m += q;
                    m += kFontEnd;
                }
                // s is taken after the road has been added and before the distance, so the
                // distance shows up in distanceText alone and not in instruction.
                s = t;
                CVString dist;
                FormatDisString(next.distance, dist);
                if (!dist.IsEmpty()) s = t + " - " + dist;
            } else if (i < nk && IsEndAction(kps[i].action)) {
                t += kps[i].actionText;
                m += MarkedEndText(kps[i].action);
                s = t;
            }
        }
        k.instruction = t;
        k.distanceText = s;
        k.markedInstruction = m;
    }
}

// ---------------------------------------------------------------- bus

int CJsonObjParser::GetBusLineFromJson(cJSON* object, tag_BusLine& line) {
    if (!cJSON_IsObject(object)) return 0;
    GetJsonItem(object, "distance", line.distance);
    GetJsonItem(object, "ed_uid", line.endUid, sizeof line.endUid, 0);
    GetJsonItem(object, "st_uid", line.startUid, sizeof line.startUid, 0);
    GetJsonItem(object, "name", line.name, sizeof line.name, 0);
    GetJsonItem(object, "station_num", line.stationNum);
    GetJsonItem(object, "type", line.type);
    GetJsonItem(object, "geo", line.geo);
    return 1;
}

// Sorts the entries by kind: objects become bus lines, and the first two others are taken as the
// numbers of the route. For [3, 40, {...}] first is 3, second is 40 and the group holds one line.
// An entry that is neither an object nor a number still uses up a slot and stores 0.
int CJsonObjParser::GetOneBusRouteFromJson(cJSON* array, RecList<tag_BusLine>& group, tag_BusRoute* numbers) {
    if (!cJSON_IsArray(array)) return 0;
    int taken = 0;
    for (cJSON* e = array->child; e; e = e->next) {
        tag_BusLine line;
        if (GetBusLineFromJson(e, line)) {
            group.SetAtGrow(group.GetSize(), line);
        } else if (numbers && taken < 2) {
            (taken == 0 ? numbers->first : numbers->second) = cJSON_IsNumber(e) ? e->valueint : 0;
            ++taken;
        }
    }
    return 1;
}

int CJsonObjParser::GetTransStopFromJson(cJSON* object, tag_BusTransStop& stop) {
    cJSON* on = JsonObject(object, "getOn");
    cJSON* off = JsonObject(object, "getOff");
    cJSON* walk = JsonObject(object, "walk");
    // All three objects are required, because the instruction texts draw on the boarding stop, the
    // alighting stop and the walk together.
    if (!on || !off || !walk) return 0;
    GetJsonItem(on, "name", stop.onName, sizeof stop.onName, 0);
    GetJsonItem(on, "uid", stop.onUid, sizeof stop.onUid, 0);
    GetJsonItem(on, "geo", stop.onGeo);
    GetJsonItem(off, "name", stop.offName, sizeof stop.offName, 0);
    GetJsonItem(off, "uid", stop.offUid, sizeof stop.offUid, 0);
    GetJsonItem(off, "geo", stop.offGeo);
    GetJsonItem(walk, "direction", stop.walkDirection);
    GetJsonItem(walk, "distance", stop.walkDistance);
    GetJsonItem(walk, "geo", stop.walkGeo);
    return 1;
}

int CJsonObjParser::GetOneTransFromJson(cJSON* array, RecList<tag_BusTransStop>& group) {
    if (!cJSON_IsArray(array)) return 0;
    for (cJSON* e = array->child; e; e = e->next) {
        tag_BusTransStop stop;
        if (GetTransStopFromJson(e, stop)) group.SetAtGrow(group.GetSize(), stop);
    }
    return 1;
}

// Line groups and transfer groups are matched by index in BuildBusTipString, so both lists must
// keep the order of the reply. An empty inner array still adds an empty group, while an entry that
// is not an array adds none.
int CJsonObjParser::GetBusRouteFromJson(cJSON* object, tag_BusRoute& route) {
    cJSON* lines = JsonArray(object, "lines");
    if (!lines) return 0;
    for (cJSON* e = lines->child; e; e = e->next) {
        RecList<tag_BusLine> group;
        // Only the first entry may deliver the two route numbers. Later groups get a null pointer,
        // so their plain numbers are ignored.
        if (GetOneBusRouteFromJson(e, group, e == lines->child ? &route : nullptr))
            route.lineGroups.SetAtGrow(route.lineGroups.GetSize(), group);
    }
    cJSON* stops = JsonArray(object, "stops");
    if (!stops) return 0;
    for (cJSON* e = stops->child; e; e = e->next) {
        RecList<tag_BusTransStop> group;
        if (GetOneTransFromJson(e, group)) route.transferGroups.SetAtGrow(route.transferGroups.GetSize(), group);
    }
    return 1;
}

int CJsonObjParser::ParseBusRouteRst(cJSON* reply, tag_BusRouteRst& rst) {
    return WholeOrNothing([&]() -> int {
        cJSON* result = JsonObject(reply, "result");
        if (!result) return 0;
        GetJsonItem(result, "total", rst.total);
        GetJsonItem(result, "sy", rst.policy);
        rst.planKind = static_cast<uint8_t>(int2PlanKind(TRAFFIC_BUS, rst.policy));
        GetRouteNode(JsonObject(result, "start"), rst.start);
        GetRouteNode(JsonObject(result, "end"), rst.end);
        cJSON* content = JsonArray(reply, "content");
        if (!content) return 0;
        for (cJSON* e = content->child; e; e = e->next) {
            tag_BusRoute plan;
            // A plan that cannot be read is skipped and the others are kept, so the list can be
            // shorter than the content array.
            if (!GetBusRouteFromJson(e, plan)) continue;
            rst.plans.SetAtGrow(rst.plans.GetSize(), plan);
            // The plan is already stored at this point, so continue skips only the search for type
            // 1. The flag covers the whole reply: one such line in the first group of any plan is
            // enough, and the search ends once it is set.
            if (rst.lineType1 || plan.lineGroups.GetSize() == 0) continue;
            const RecList<tag_BusLine>& first = plan.lineGroups[0];
            for (int k = 0; k < first.GetSize(); ++k)
                if (first[k].type == 1) rst.lineType1 = 1;
        }
        BuildBusTipString(rst);
        return 1;
    });
}

// Writes the texts for boarding, riding, walking and getting off, and adds up the length of each
// matched group. It changes the plans in place and therefore runs after they are stored in rst.
void CJsonObjParser::BuildBusTipString(tag_BusRouteRst& rst) {
    // The bound is the smaller of the stored plans and the announced total, so a total larger than
    // the list cannot lead past its end. Plans beyond a smaller total get no texts.
    const int plans = rst.plans.GetSize() < rst.total ? rst.plans.GetSize() : rst.total;
    for (int p = 0; p < plans; ++p) {
        tag_BusRoute& plan = rst.plans[p];
        // Cleared first because the totals are appended below, and a second run would otherwise
        // add them twice.
        plan.totals.SetSize(0);
        for (int g = 0; g < plan.lineGroups.GetSize() && g < plan.transferGroups.GetSize(); ++g) {
            RecList<tag_BusLine>& lines = plan.lineGroups[g];
            RecList<tag_BusTransStop>& trans = plan.transferGroups[g];
            const int n = lines.GetSize();
            // A trip of n lines needs n + 1 stops: one before the first line and one after each
            // line, the last leading to the destination. A group that does not fit this gets no
            // texts and adds no entry to totals.
            if (n < 1 || trans.GetSize() != n + 1) continue;

            tag_BusTransStop& t0 = trans[0];
            const CVString b = StationName(t0.onName);
            CVString dist;
            FormatDisString(t0.walkDistance, dist);
            t0.instruction[BUS_TEXT_ARRIVE] = kWalkArrive + b;
            // A walk of 10 metres or less is not worth mentioning, and FormatDisString would show
            // it as 10 anyway. From 11 metres the distance is added, and the walking texts further
            // down use the same limit.
            if (t0.walkDistance >= 11) t0.instruction[BUS_TEXT_ARRIVE] = kWalkArrive + b + " - " + dist;
            t0.instruction[BUS_TEXT_BOARD] =
                kAt + b + kBoardRide + LineName(lines[0].name) + Formatted(kStopsFormat, lines[0].stationNum);
            if (t0.walkDistance > 10) {
                t0.instruction[BUS_TEXT_WALK] = kWalk + dist + kCommaArrive + b;
                t0.instruction[BUS_TEXT_WALK_MARKED] = CVString(kWalkMarked) + dist + kCommaArriveMarked + b + kFontEnd;
            }
            unsigned total = static_cast<unsigned>(t0.walkDistance);

            for (int k = 0; k < n; ++k) {
                tag_BusLine& line = lines[k];
                // Stop k + 1 closes line k: its offName is where the ride ends, and its onName is
                // where the walk after it leads.
                tag_BusTransStop& next = trans[k + 1];
                const CVString a = StationName(next.offName);
                const CVString name = LineName(line.name);
                CVString plain = kRide + name + Formatted(kRidePassFormat, line.stationNum) + a;
                CVString marked = kRideMarked + name + Formatted(kRidePassMarkedFormat, line.stationNum) + a + kFontEnd;
                RecList<CVString> others;
                // Looks in the groups after the first for other lines that serve the same leg k.
                // Groups with fewer legs have nothing to offer at this position.
                for (int h = 1; h < plan.lineGroups.GetSize(); ++h) {
                    const RecList<tag_BusLine>& group = plan.lineGroups[h];
                    if (group.GetSize() <= k) continue;
                    if (std::memcmp(group[k].groupText, line.groupText, sizeof line.groupText) == 0) continue;
                    // Names are compared in their shortened form, so "5(A-B)" and "5(B-A)" count
                    // as one line and are listed once.
                    const CVString other = LineName(group[k].name);
                    bool seen = false;
                    for (int j = 0; j < others.GetSize() && !seen; ++j)
                        seen = others[j].Compare(static_cast<const unsigned short*>(other)) == 0;
                    if (!seen) others.SetAtGrow(others.GetSize(), other);
                }
                if (others.GetSize() > 0) {
                    CVString list;
                    for (int j = 0; j < others.GetSize(); ++j) {
                        if (j) list += ",";
                        list += others[j];
                    }
                    plain += kAlsoRide + list;
                    marked += kAlsoRideMarked + list + kFontEnd;
                }
                line.instruction = plain;
                line.markedInstruction = marked;

                const CVString c = StationName(next.onName);
                CVString walk;
                FormatDisString(next.walkDistance, walk);
                // For a negligible walk the traveller is only told to get off. Otherwise the stop
                // gets a walking text in both variants, and the arrival text ends with the
                // distance.
                if (next.walkDistance < 11) {
                    next.instruction[BUS_TEXT_ARRIVE] = kAt + a + kGetOff;
                } else {
                    next.instruction[BUS_TEXT_WALK] = kWalk + walk + kCommaArrive + c;
                    next.instruction[BUS_TEXT_WALK_MARKED] = CVString(kWalkMarked) + walk + kCommaArriveMarked + c + kFontEnd;
                    next.instruction[BUS_TEXT_ARRIVE] = kAt + a + kGetOffWalk + walk;
                }
                // After the last line there is nothing to board, so that stop announces the
                // arrival instead. Its onName is then used as sent, without the station suffix,
                // since it names the destination.
                if (k + 1 < n)
                    next.instruction[BUS_TEXT_BOARD] = kAt + c + kBoardRide + LineName(lines[k + 1].name) +
                                                       Formatted(kStopsFormat, lines[k + 1].stationNum);
                else
                    next.instruction[BUS_TEXT_BOARD] = kArrive + CVString(next.onName);
                // Adds the ride and the walk after it to the first walk. A walk of 100, a ride of
                // 3000 and a walk of 50 give 3150 for a trip with one line.
                total += static_cast<unsigned>(next.walkDistance) + static_cast<unsigned>(line.distance);
            }
            plan.totals.SetAtGrow(plan.totals.GetSize(), total);
        }
    }
}

int CJsonObjParser::GetOneLineDetaiInfo(cJSON* object, tag_BusLineDetail& detail) {
    if (!cJSON_IsObject(object)) return 0;
    GetJsonItem(object, "endTime", detail.endTime, sizeof detail.endTime, 0);
    GetJsonItem(object, "geo", detail.geo);
    detail.monTicket = JsonNumberIs(object, "isMonTicket", 1);
    GetJsonItem(object, "maxPrice", detail.maxPrice);
    GetJsonItem(object, "name", detail.name, sizeof detail.name, 0);
    GetJsonItem(object, "startTime", detail.startTime, sizeof detail.startTime, 0);
    GetJsonItem(object, "uid", detail.uid, sizeof detail.uid, 0);
    cJSON* stations = JsonArray(object, "stations");
    if (!stations) return 0;
    for (cJSON* e = stations->child; e; e = e->next) {
        // One station that is not an object rejects the whole line, so a stored line has no gaps
        // in its station list. The caller then drops this line and goes on with the next.
        if (!cJSON_IsObject(e)) return 0;
        tag_BusStationInfo station;
        GetJsonItem(e, "name", station.name, sizeof station.name, 0);
        GetJsonItem(e, "uid", station.uid, sizeof station.uid, 0);
        GetJsonItem(e, "geo", station.geo);
        detail.stations.SetAtGrow(detail.stations.GetSize(), station);
    }
    return 1;
}

int CJsonObjParser::ParseBusLineDeInfo(cJSON* reply, tag_BusLineDetailRst& rst) {
    return WholeOrNothing([&]() -> int {
        cJSON* result = JsonObject(reply, "result");
        if (!result) return 0;
        GetJsonItem(result, "total", rst.total);
        cJSON* content = JsonArray(reply, "content");
        if (!content) return 0;
        // Counts the entries sent, including those dropped below, so count can exceed the size of
        // details. Loops over details must use its own size.
        rst.count = cJSON_GetArraySize(content);
        for (cJSON* e = content->child; e; e = e->next) {
            tag_BusLineDetail detail;
            if (GetOneLineDetaiInfo(e, detail)) rst.details.SetAtGrow(rst.details.GetSize(), detail);
        }
        return 1;
    });
}

// ---------------------------------------------------------------- route addresses

int CJsonObjParser::GetRPAddrResInfoFromJson(cJSON* object, tag_RPAddrResultInfo& info) {
    if (!cJSON_IsObject(object)) return 0;
    cJSON* cityList = JsonArray(object, "city_list");
    int v = 0;
    // In both arrays index 0 belongs to the start and index 1 to the end. The flag is assigned
    // only when the element was read, so a missing one keeps its earlier value and v is not
    // carried over from the element before.
    if (GetJsonArrayItem(cityList, 0, v)) info.startIsCityList = v == 1;
    if (GetJsonArrayItem(cityList, 1, v)) info.endIsCityList = v == 1;
    cJSON* prio = JsonArray(object, "prio_flag");
    if (GetJsonArrayItem(prio, 0, v)) info.startUnique = v == 1;
    if (GetJsonArrayItem(prio, 1, v)) info.endUnique = v == 1;
    GetJsonItem(object, "s_wd", info.startKeyword, sizeof info.startKeyword, 0);
    GetJsonItem(object, "e_wd", info.endKeyword, sizeof info.endKeyword, 0);
    info.ifNav = JsonNumberIs(object, "if_nav", 1);
    cJSON* startCity = JsonObject(object, "start_city");
    GetJsonItem(startCity, "cname", info.startCityName, sizeof info.startCityName, 0);
    GetJsonItem(startCity, "code", info.startCityCode);
    cJSON* endCity = JsonObject(object, "end_city");
    GetJsonItem(endCity, "cname", info.endCityName, sizeof info.endCityName, 0);
    GetJsonItem(endCity, "code", info.endCityCode);
    return 1;
}

int CJsonObjParser::GetRPAddrListFromJson(cJSON* array, RecList<tag_RPAddrPoi>& list) {
    if (!cJSON_IsArray(array)) return 0;
    for (cJSON* e = array->child; e; e = e->next) {
        // Skipped entries do not count, because ParseRouteAddrRst takes its counts from the size
        // of the finished list.
        if (!cJSON_IsObject(e)) continue;
        // A fresh record each time: a key one candidate lacks stays empty.
        tag_RPAddrPoi poi;
        GetJsonItem(e, "uid", poi.uid, sizeof poi.uid, 0);
        GetJsonItem(e, "name", poi.name, sizeof poi.name, 0);
        GetJsonItem(e, "addr", poi.addr, sizeof poi.addr, 1);
        GetJsonItem(e, "geo", poi.geo);
        list.SetAtGrow(list.GetSize(), poi);
    }
    return 1;
}

int CJsonObjParser::ParseRouteAddrRst(cJSON* reply, tag_RouteAddrRst& rst) {
    return WholeOrNothing([&]() -> int {
        tag_RPAddrResultInfo& info = rst.info;
        if (!GetRPAddrResInfoFromJson(JsonObject(reply, "result"), info)) return 0;
        cJSON* content = JsonObject(reply, "content");
        // A reply without content is still a success: the keywords, cities and flags in info are
        // then the whole result, and the lists stay unfilled.
        if (!content) return 1;
        // Pass 0 handles the start and pass 1 the end. The choices below select the matching
        // member, so both sides follow the same rules.
        for (int end = 0; end < 2; ++end) {
            cJSON* side = JsonChild(content, end ? "end" : "start");
            // The flag read from "city_list" decides how the side is read, as cities to choose
            // from or as places. Only the matching list is filled, and the count belongs to that
            // list.
            if (end ? info.endIsCityList : info.startIsCityList) {
                RecList<tag_CityInfo>& cities = end ? rst.endCities : rst.startCities;
                GetCityInfoArrayFromJson(side, cities);
                (end ? info.endCount : info.startCount) = cities.GetSize();
            } else {
                RecList<tag_RPAddrPoi>& list = end ? rst.ends : rst.starts;
                GetRPAddrListFromJson(side, list);
                (end ? info.endCount : info.startCount) = list.GetSize();
                // A single candidate leaves nothing to choose, so the side becomes unique even if
                // "prio_flag" did not say so. This applies to places and not to city lists.
                if (list.GetSize() == 1) (end ? info.endUnique : info.startUnique) = 1;
            }
        }
        return 1;
    });
}

// ---------------------------------------------------------------- geocoding and location

// A service error is told apart from an unreadable reply: error 11 and 1.
// Otherwise 2 with the content object, or 0 when a part is missing.
int CJsonObjParser::GeocodingContent(cJSON* reply, int& error, cJSON*& content) {
    cJSON* result = JsonObject(reply, "result");
    if (!result) return 0;
    int status = 0;
    // A missing error key counts as no error. The callers hand status 1 on as their own result, so
    // they report success for a service error too, and only the value 11 in error tells it apart
    // from a real answer.
    if (GetJsonItem(result, "error", status) && status != 0) {
        error = 11;
        return 1;
    }
    content = JsonObject(reply, "content");
    return content ? 2 : 0;
}

int CJsonObjParser::ParseGCRst(cJSON* reply, tag_RGCInfo& info, int& error) {
    return WholeOrNothing([&]() -> int {
        // Reset before anything can fail, so a service error does not leave the address of an
        // earlier request in info.
        info = tag_RGCInfo();
        cJSON* content = nullptr;
        const int status = GeocodingContent(reply, error, content);
        if (status != 2) return status;
        GetJsonItem(content, "cn", info.cityName, sizeof info.cityName, 0);
        GetJsonItem(content, "wd", info.addr, sizeof info.addr, 0);
        cJSON* coord = JsonObject(content, "coord");
        const char* x = JsonString(coord, "x");
        const char* y = JsonString(coord, "y");
        // Both coordinates are required, while the result of reading the city name and address is
        // not checked. error is set to 0 only once everything needed has been read.
        if (!x || !y) return 0;
        info.x = JsonAtoi(x);
        info.y = JsonAtoi(y);
        error = 0;
        return 1;
    });
}

int CJsonObjParser::ParseRGCRst(cJSON* reply, tag_PoiRst& rst, int& error) {
    return WholeOrNothing([&]() -> int {
        cJSON* content = nullptr;
        const int status = GeocodingContent(reply, error, content);
        if (status != 2) return status;
        // The reply is collected in a local record and copied at the end, so a failure halfway, or
        // a service error, leaves rst as it was.
        tag_PoiRst local;
        // The address itself is required, but its breakdown into street, district and so on is
        // optional.
        if (!GetJsonItem(content, "address", local.rgcAddr, sizeof local.rgcAddr, 0)) return 0;
        cJSON* detail = JsonObject(content, "address_detail");
        if (detail) {
            GetJsonItem(detail, "street_number", local.rgcStreetNumber, sizeof local.rgcStreetNumber, 0);
            GetJsonItem(detail, "street", local.rgcStreet, sizeof local.rgcStreet, 0);
            GetJsonItem(detail, "district", local.rgcDistrict, sizeof local.rgcDistrict, 0);
            GetJsonItem(detail, "city", local.rgcCity, sizeof local.rgcCity, 0);
            GetJsonItem(detail, "province", local.rgcProvince, sizeof local.rgcProvince, 0);
        }
        cJSON* point = JsonObject(content, "point");
        const char* x = JsonString(point, "x");
        const char* y = JsonString(point, "y");
        if (!x || !y) return 0;
        local.rgcX = JsonAtoi(x);
        local.rgcY = JsonAtoi(y);
        cJSON* around = JsonArray(content, "surround_poi");
        // The array of nearby places must be there, yet it may be empty. A missing one fails the
        // whole reply.
        if (!around) return 0;
        for (cJSON* e = around->child; e; e = e->next) {
            tag_PoiInfo poi;
            cJSON* at = JsonObject(e, "point");
            const char* px = JsonString(at, "x");
            const char* py = JsonString(at, "y");
            const char* distance = JsonString(e, "distance");
            // One place lacking any of these keys rejects the complete reply instead of being
            // skipped, so the stored places have all their fields read.
            if (!GetJsonItem(e, "name", poi.name, sizeof poi.name, 0) ||
                !GetJsonItem(e, "addr", poi.addr, sizeof poi.addr, 0) ||
                !GetJsonItem(e, "tel", poi.tel, sizeof poi.tel, 0) ||
                !GetJsonItem(e, "zip", poi.zip, sizeof poi.zip, 0) ||
                !GetJsonItem(e, "uid", poi.uid, sizeof poi.uid, 0) || !distance || !px || !py)
                return 0;
            ProcessTelNum(poi.tel);
            poi.distance = JsonAtoi(distance);
            // The coordinates arrive as decimal text and are stored as whole hundredths: "12.5"
            // becomes 1250. Scaling before the conversion to integer keeps two decimal places.
            poi.geo = CComplexPt(_VPoint{VTruncToInt32(std::atof(px) * 100.0), VTruncToInt32(std::atof(py) * 100.0)});
            local.pois.SetAtGrow(local.pois.GetSize(), poi);
        }
        rst = local;
        error = 0;
        return 1;
    });
}

int CJsonObjParser::ParseLoctionInfo(cJSON* reply, tag_LocReqRst& loc) {
    return WholeOrNothing([&]() -> int {
        cJSON* result = JsonObject(reply, "result");
        if (!result) return 0;
        const char* err = JsonString(result, "error");
        // The error code is only recorded and does not stop the parsing, so the caller has to look
        // at loc.error as well as at the return value.
        if (err) loc.error = JsonAtoi(err);
        cJSON* content = JsonObject(reply, "content");
        if (!content) return 0;
        const char* radius = JsonString(content, "radius");
        if (radius) loc.radius = JsonAtoi(radius);
        cJSON* point = JsonObject(content, "point");
        const char* x = JsonString(point, "x");
        const char* y = JsonString(point, "y");
        if (!x || !y) return 0;
        // Kept as doubles with their fraction, unlike the integer coordinates of the geocoding
        // replies. loc is written directly, so error and radius may already be set when a missing
        // coordinate fails the call.
        loc.x = std::atof(x);
        loc.y = std::atof(y);
        return 1;
    });
}

// ---------------------------------------------------------------- offline

int CJsonObjParser::ParseOfflineTaskRst(cJSON* reply, CVArray<tag_OfflineTask, tag_OfflineTask&>& tasks) {
    return WholeOrNothing([&]() -> int {
        // Emptied first, so tasks of an earlier reply are gone even when this one fails.
        tasks.SetSize(0);
        cJSON* result = JsonObject(reply, "result");
        if (!result) return 0;
        int status = 0;
        GetJsonItem(result, "error", status);
        // status starts at 0, so a reply without an error key passes this check.
        if (status != 0) return 0;
        cJSON* content = JsonArray(reply, "content");
        if (!content) return 0;
        for (cJSON* e = content->child; e; e = e->next) {
            if (!cJSON_IsObject(e)) continue;
            static const char* const kNumbers[] = {"cityid", "center_x", "center_y", "l", "ls", "le"};
            // Filled in the order of kNumbers, so the indices used in the assignments below must
            // change together with that table.
            CVString numbers[6];
            tag_OfflineTask task;
            CVString grids;
            int whole = GetStringText(e, "name", task.name) && GetStringText(e, "task", grids) &&
                        GetStringText(e, "cityver", task.cityVer);
            for (int k = 0; k < 6 && whole; ++k) whole = GetStringText(e, kNumbers[k], numbers[k]);
            // An object with a missing text fails the whole reply, whereas an entry that is not an
            // object is merely skipped above.
            if (!whole) return 0;
            task.cityId = TextToInt(numbers[0]);
            task.centerX = TextToInt(numbers[1]);
            task.centerY = TextToInt(numbers[2]);
            task.level = TextToInt(numbers[3]);
            task.startLevel = TextToInt(numbers[4]);
            task.endLevel = TextToInt(numbers[5]);
            cJSON* size = JsonChild(e, "size");
            // The size is accepted as text or as a number. With any other type, or none, the task
            // keeps its initial size and is still stored.
            if (cJSON_IsString(size) && size->valuestring)
                task.size = JsonAtoi(size->valuestring);
            else if (cJSON_IsNumber(size))
                task.size = size->valueint;
            int from = 0;
            const int n = grids.GetLength();
            // Splits the text at '|'. c runs up to and including n, so the end of the text closes
            // the last piece just as a separator would.
            for (int c = 0; c <= n; ++c) {
                if (c < n && grids[c] != '|') continue;
                // Empty pieces between separators are kept, but an empty one at the very end is
                // not: "a||b|" gives "a", "" and "b", and an empty text gives no pieces.
                if (c > from || c < n) task.grids.SetAtGrow(task.grids.GetSize(), grids.Mid(from, c - from));
                from = c + 1;
            }
            tasks.SetAtGrow(tasks.GetSize(), task);
        }
        return 1;
    });
}

int CJsonObjParser::ParseOfflineVersionRst(cJSON* reply, COLVersionRecord& version) {
    return WholeOrNothing([&]() -> int {
        cJSON* result = JsonObject(reply, "result");
        int status = 0;
        // The comma expression reads the error first and then tests it, so a missing key leaves
        // status at 0 and counts as success.
        if (!result || (GetJsonItem(result, "error", status), status != 0)) return 0;
        cJSON* versions = JsonArray(JsonObject(reply, "content"), "version");
        if (!versions || !versions->child) return 0;
        // Only the first version record is used. All three of its texts must be readable for the
        // call to succeed.
        cJSON* first = versions->child;
        return GetStringText(first, "pic_version", version.picVersion) &&
                       GetStringText(first, "task_version", version.taskVersion) &&
                       GetStringText(first, "city_version", version.cityVersion)
                   ? 1
                   : 0;
    });
}

int CJsonObjParser::ParseNewVerInfo(cJSON* reply, tag_NewVerinfo& info) {
    return WholeOrNothing([&]() -> int {
        cJSON* content = JsonObject(reply, "content");
        if (!content) return 0;
        GetJsonItem(content, "version", info.version, sizeof info.version, 0);
        // Read into an unsigned long to suit the reader and then narrowed to 32 bits, since the
        // width of long differs between platforms.
        unsigned long stamp = 0;
        GetJsonItem(content, "timestamp", stamp);
        info.timestamp = static_cast<uint32_t>(stamp);
        GetJsonItem(content, "file", info.file, sizeof info.file, 0);
        GetJsonItem(content, "frag_num", info.fragments);
        GetJsonItem(content, "filesize", info.fileSize);
        GetJsonItem(content, "md5sum", info.md5, sizeof info.md5, 0);
        GetJsonItem(content, "desc", info.description, sizeof info.description, 0);
        GetJsonItem(content, "interval", info.interval);
        info.force = JsonNumberIs(content, "force", 1);
        // Only the content object is required. The individual reads are not checked, so success
        // does not mean that each field was sent.
        return 1;
    });
}

// Reads two corners from text such as "(1,2;3,4)", which gives (1, 2) and (3, 4). Anything after
// the closing parenthesis is ignored.
int CJsonObjParser::ParseArInfo(const char* text, _VDPoint& corner1, _VDPoint& corner2) {
    if (!text || text[0] != '(') return 0;
    static const char kSeparators[] = {',', ';', ',', ')'};
    double values[4];
    const char* p = text + 1;
    for (int k = 0; k < 4; ++k) {
        const char* end = std::strpbrk(p, ",;)");
        // The next separator found must be the one due at this position, so "(1;2,3,4)" fails at
        // the first number. A piece is limited to 29 characters, which leaves room for the
        // terminating zero in the 30-byte buffer.
        if (!end || *end != kSeparators[k] || end - p >= 30) return 0;
        char number[30] = {};
        std::memcpy(number, p, static_cast<size_t>(end - p));
        values[k] = std::atof(number);
        p = end + 1;
    }
    // The corners are written only after all four numbers were read, so a malformed text leaves
    // both unchanged.
    corner1 = _VDPoint{values[0], values[1]};
    corner2 = _VDPoint{values[2], values[3]};
    return 1;
}

}  // namespace zmengine
