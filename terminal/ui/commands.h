// The terminal's command identifiers: menu entries, accelerators and
// toolbar buttons share them, and every control carries its number as its
// object name ("id1202"), by which tests and other code find it.
#pragma once

namespace kvx::term::cmd {

constexpr int Connect = 1202;
constexpr int Disconnect = 1203;
constexpr int Properties = 1204;
constexpr int BeaconTx = 1205;
constexpr int HeardList = 1206;
constexpr int SendYapp = 1207;
constexpr int SendAscii = 1208;
constexpr int AskQra = 1209;
constexpr int RunScript = 1210;
constexpr int RcvAscii = 1211;
constexpr int SaveBuffer = 1212;
constexpr int OemAnsi = 1213;
constexpr int SaveRtf = 1214;
constexpr int SetAlarm = 1215;
constexpr int DisableAlarms = 1216;
constexpr int RingMode = 1217;
constexpr int Fonts = 625;
constexpr int About = 900;
constexpr int HelpTopics = 901;
constexpr int FontFace = 2500;
constexpr int FontSize = 2510;
constexpr int Exit = 24310;
constexpr int Print = 24337;

}  // namespace kvx::term::cmd
