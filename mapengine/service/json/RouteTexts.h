#ifndef ZMENGINE_ROUTETEXTS_H
#define ZMENGINE_ROUTETEXTS_H

// Code page 0 texts of the route parsers: the tables indexed by the codes a
// reply carries (index 0 and unlisted codes empty) and the pieces the
// instruction builders join.
namespace zmengine {

extern const char turtype[25][20];
extern const char roadtype[20][20];
extern const char rettype[20][20];
extern const char walkrettype[20][20];

extern const char kFromStartTo[];  // 从起点向
extern const char kSetOff[];  // 出发
extern const char kFromStartToMarked[];  // 从<font color="#000000">起点</font>向
extern const char kArriveEndMarked[];  // 到达<font color="#000000">终点</font>
extern const char kArriveEndLeftMarked[];  // 到达<font color="#000000">终点</font>(在<font color="#000000">左侧</font>)
extern const char kArriveEndRightMarked[];  // 到达<font color="#000000">终点</font>(在<font color="#000000">右侧</font>)
extern const char kAlong[];  // 沿
extern const char kAlongMarked[];  // 沿<font color="#000000">
extern const char kOnto[];  // 上
extern const char kOntoMarked[];  // 上<font color="#000000">
extern const char kEnter[];  // 进入
extern const char kEnterMarked[];  // 进入<font color="#000000">
extern const char kMetresFormat[];  // %d米
extern const char kKilometresFormat[];  // %.1f公里
extern const char kDaysFormat[];  // %d天
extern const char kHoursFormat[];  // %d小时
extern const char kMinutesFormat[];  // %d分钟
extern const char kStation[];  // 站
extern const char kRoad[];  // 路
extern const char kLine[];  // 线
extern const char kWalkArrive[];  // 步行,到达
extern const char kAt[];  // 在
extern const char kBoardRide[];  // 上车,乘坐
extern const char kStopsFormat[];  //  - %d站
extern const char kWalk[];  // 步行
extern const char kCommaArrive[];  // ,到达
extern const char kWalkMarked[];  // <font color="#000000">步行</font>
extern const char kCommaArriveMarked[];  // ,到达<font color="#000000">
extern const char kRide[];  // 乘坐
extern const char kRidePassFormat[];  // , 经过%d站, 到达
extern const char kRideMarked[];  // 乘坐<font color="#000000">
extern const char kRidePassMarkedFormat[];  // </font>, 经过%d站, 到达<font color="#000000">
extern const char kAlsoRide[];  // .也可乘坐
extern const char kAlsoRideMarked[];  // <br/><font color="0x808080">也可乘坐:</font><font color="0x3d6dcc">
extern const char kGetOff[];  // 下车
extern const char kGetOffWalk[];  // 下车,步行 - 
extern const char kArrive[];  // 到达

}  // namespace zmengine

#endif
