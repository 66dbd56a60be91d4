#pragma once
// The scripted communication server that the device proxy's tests run against (test code,
// never a product). One executable, FakeTarvoServer, serves the class below multithreaded.
//
// Script: the file "FakeTarvo.script" in the data root, read again on every call, so a test
// can change it mid-run. One command per line, later lines win:
//   open 0|1                  Open's ok flag (default 1)
//   openhr HEX                Open's result (default 0)
//   start 0|1                 Start's ok flag (default 1)
//   state N                   GetState's state (default 3 once started, else 1)
//   statehr HEX               GetState's result (default 0)
//   typename TEXT             GetTypeName's text (default "Fake Tarvo Server")
//   refuse WORD               Request and AddItem refuse addresses that contain WORD
//   checkms N                 Request takes N ms to answer on an address (as a server that
//                             asks its PLC would)
//   noaccess WORD             AddItem answers access 0 for addresses that contain WORD
//   value NAME TYPE STATUS P  the record Read gives for item NAME (P: payload, see below)
//   twice NAME                Read gives a second record for NAME's handle after the first
//   stray TYPE P              Read also gives a record for a handle nobody has
//   writefail NAME            Write answers -1 for NAME
//   writehold NAME            Write takes NAME's write but never finishes it
//   writestatus NAME STATUS   WriteReady gives NAME's record with this status
//   properties N              "properites" answers bIsSelectLanguageSupported N
//   properties none           "properites" answers text that is no XML
//   config TEXT               "OnConfigConnection" answers Connection TEXT
//   numbered 0|1              objects made from now on begin each record line with their
//                             number in the order of creation ("#3 AddItem 8:T,rw 1001")
// Payloads: a number for types 1 and 3 to 11 (0x... for hex), the rest of the line for type 2,
// a comma list for array types, "null" for an empty array, "null:N" for a count N without
// elements.
//
// Addresses: "TYPE:NAME[:COUNT],ACCESS" (ACCESS r, rw, w or w+), or a bare NAME (type 8,
// read/write). Equal addresses on one object share one handle; handles are never reused, so
// a new object gives new ones.
//
// Record: every call appends a line to "FakeTarvo.log" in the data root, e.g.
// "QueryRead 1001:500:0 1002:0:0", "Write 1001:8:0x0012", "AddItem 8:T,rw 1001".
// The process id goes to "FakeTarvo.pid". The server ends 2 s after its last object.

#include "platform/com/Guid.h"

namespace quorvix::test {

// {7A4C2E10-3B5D-4E6F-8A1B-2C3D4E5F6A01}
constexpr platform::CLSID CLSID_FakeTarvo{
    0x7A4C2E10, 0x3B5D, 0x4E6F, {0x8A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x01}};

}  // namespace quorvix::test
