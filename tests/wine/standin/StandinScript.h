#pragma once
// The script that the test-only stand-in engine (PATCHW32.dll in the test
// build) plays, and the record it leaves. The driver writes scripts in this
// format; the stand-in reads them.
//
// ZTR_STANDIN_SCRIPT names the script file. One command per line; blank lines
// and lines beginning with '#' are skipped:
//
//   run              begins the section that the next call of the apply entry
//                    plays (the first call plays everything before any "run")
//   int CODE VALUE   calls the callback with CODE and a pointer to the 32-bit VALUE
//   text CODE TEXT   calls the callback with CODE and TEXT (the rest of the line)
//   null CODE        calls the callback with CODE and a null pointer
//   wait PATH        holds the run until a file PATH exists; meanwhile calls the
//                    callback with PATCH_MSG_KEEP_ALIVE every 5 ms, so the dialog
//                    stays live. The hold is recorded only once the program had
//                    time for a tick of its progress display, so that a driver
//                    sees the events before it on screen. Gives up after a
//                    minute so that no run hangs forever.
//   hold MS          holds the run for MS milliseconds, calling the callback with
//                    PATCH_MSG_KEEP_ALIVE every 50 ms, as the real engine does
//                    while it reads, writes or flushes with nothing to report
//   files N EVENTS   N files "file1.dat" ... : for each PATCH_MSG_FILE_START, then
//                    EVENTS values of PATCH_MSG_FILE_PROGRESS spread evenly from
//                    0 to PATCH_PROGRESS_FULL (not recorded, for measurements)
//   result VALUE     ends the section: the apply entry returns VALUE
//
// A section without "result" returns 0. A call for which the script has no
// section, or an unreadable script, returns kStandinNoScriptResult.
//
// ZTR_STANDIN_RECORD names the record file, appended to as the run goes:
//
//   apply FLAGS COMMANDLINE   on entry of each call: its third and first argument
//   returned CODE RESULT      after each callback: the code sent and the result
//   wait PATH                 when a hold begins
//   hold MS                   when a timed hold begins
//   held                      when it ends
#include <cstdint>

inline constexpr char kStandinScriptVariable[] = "ZTR_STANDIN_SCRIPT";
inline constexpr char kStandinRecordVariable[] = "ZTR_STANDIN_RECORD";
inline constexpr int kStandinHoldIntervalMs = 50;
inline constexpr int32_t kStandinNoScriptResult = 9999;
