#pragma once
// The DLP requests the handheld serves, one handler per request, grouped by
// area in this folder (system and user, databases, records and resources,
// cards, helper actions, remote calls). The table in handlers.cpp maps each
// request to its handler; the server (dlp_server.cpp) frames the requests
// and answers and looks the handler up there.

#include <sim/handheld.h>
#include <sim/simulator.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../cards.h"
#include "../wire.h"

namespace sim {

class Transport;

namespace dlp {

// Request numbers with the names the request log uses. Card numbers double
// as the helper's card actions (helper_actions.cpp).
#define SIM_DLP_REQUESTS(X)        \
    X(ReadUserInfo, 0x10)          \
    X(WriteUserInfo, 0x11)         \
    X(ReadSystemInfo, 0x12)        \
    X(GetSysDateTime, 0x13)        \
    X(SetSysDateTime, 0x14)        \
    X(ReadStorageInfo, 0x15)       \
    X(ReadDatabaseList, 0x16)      \
    X(OpenDatabase, 0x17)          \
    X(CreateDatabase, 0x18)        \
    X(CloseDatabase, 0x19)         \
    X(DeleteDatabase, 0x1A)        \
    X(ReadAppInfoBlock, 0x1B)      \
    X(WriteAppInfoBlock, 0x1C)     \
    X(ReadSortInfoBlock, 0x1D)     \
    X(WriteSortInfoBlock, 0x1E)    \
    X(ReadRecord, 0x20)            \
    X(WriteRecord, 0x21)           \
    X(DeleteRecord, 0x22)          \
    X(ReadResource, 0x23)          \
    X(WriteResource, 0x24)         \
    X(DeleteResource, 0x25)        \
    X(CleanUpDatabase, 0x26)       \
    X(TidyDatabase, 0x27)          \
    X(CallApplication, 0x28)       \
    X(ResetSystem, 0x29)           \
    X(AddSyncLogEntry, 0x2A)       \
    X(ReadOpenDatabaseInfo, 0x2B)  \
    X(RemoteCall, 0x2D)            \
    X(BeginOperation, 0x2E)        \
    X(EndConnection, 0x2F)         \
    X(ReadAppPreference, 0x34)     \
    X(WriteAppPreference, 0x35)    \
    X(ReadFeature, 0x38)           \
    X(FindDatabase, 0x39)          \
    X(SetDatabaseInfo, 0x3A)       \
    X(CardImportDatabase, 0x41)    \
    X(CardExportDatabase, 0x42)    \
    X(CardFileCreate, 0x43)        \
    X(CardFileOpen, 0x44)          \
    X(CardFileClose, 0x45)         \
    X(CardFileWrite, 0x46)         \
    X(CardFileRead, 0x47)          \
    X(CardFileDelete, 0x48)        \
    X(CardFileRename, 0x49)        \
    X(CardFileEof, 0x4A)           \
    X(CardFileTell, 0x4B)          \
    X(CardFileGetAttributes, 0x4C) \
    X(CardFileSetAttributes, 0x4D) \
    X(CardFileGetDate, 0x4E)       \
    X(CardFileSetDate, 0x4F)       \
    X(CardFolderCreate, 0x50)      \
    X(CardFolderEnumerate, 0x51)   \
    X(CardVolumeFormat, 0x54)      \
    X(CardVolumeEnumerate, 0x55)   \
    X(CardVolumeInfo, 0x56)        \
    X(CardVolumeGetLabel, 0x57)    \
    X(CardVolumeSetLabel, 0x58)    \
    X(CardVolumeSize, 0x59)        \
    X(CardFileSeek, 0x5A)          \
    X(CardFileResize, 0x5B)        \
    X(CardFileSize, 0x5C)

enum class Request : std::uint8_t {
#define SIM_DLP_REQUEST_ENUM(name, number) name = number,
    SIM_DLP_REQUESTS(SIM_DLP_REQUEST_ENUM)
#undef SIM_DLP_REQUEST_ENUM
};

// The log name of a request ("ReadUserInfo"), "Command0x52" for a number
// without a name.
std::string RequestText(std::uint8_t command);

// One argument of a request or an answer.
struct Arg {
    std::uint8_t id;
    Bytes data;
};
using Args = std::vector<Arg>;

// Argument ids.
constexpr std::uint8_t kArgFirst = 0x20;
constexpr std::uint8_t kArgSecond = 0x21;

// What a handler answers.
struct Reply {
    int error = 0;  // DLP error number, or a card error number when `card`
    Args args;
    std::string detail;  // the request's arguments for the log
    bool changed = false;
    bool card = false;
};

// A database the desktop has open in this session.
struct OpenDb {
    std::string name;
    std::uint8_t mode = 0;
    bool modified = false;
};

constexpr std::uint8_t kModeRead = 0x80;
constexpr std::uint8_t kModeWrite = 0x40;
constexpr std::uint8_t kModeExclusive = 0x20;

// The session's own state next to the handheld's: the open databases and
// card files. Lives as long as the session.
class Session {
  public:
    explicit Session(const SessionOptions& options) : options(options) {}

    // The database behind an open handle, or null with reply.error set (a
    // write marks the handle modified and the reply changed). Adds the
    // handle to the log detail.
    Database* ByHandle(State& s, std::uint8_t handle, Reply& reply, bool write);
    // A new handle for `name`; the caller checked there is room.
    std::uint8_t Open(const std::string& name, std::uint8_t mode, bool modified);
    // Closing a modified database bumps its modification number and date.
    void Close(State& s, std::uint8_t handle);
    void CloseAll(State& s);
    bool Full() const;
    // True (and reply.error set) when the faults make `name` fail.
    bool FaultedName(const std::string& name, Reply& reply) const;

    const SessionOptions& options;
    std::map<std::uint8_t, OpenDb> open;
    CardService cards;

  private:
    std::uint8_t nextHandle_ = 1;
};

// A request served under the handheld's lock.
using Handler = Reply (*)(State& s, Session& session, Request request, const Args& args);

enum class Exchanged {
    NotHere,  // serve the request as an ordinary one
    More,     // served, the session goes on
    Ended,    // served, the session ends (end set, or left None for a failed send)
};

// The parts of the server a request needs when it talks to the desktop
// itself instead of giving one answer (dlp_server.cpp).
struct Exchange {
    Handheld& handheld;
    Session& session;
    Transport& transport;
    Simulator::Shared& shared;
    bool errorFlag;   // the fault that flags this request's answer
    SessionEnd& end;  // set when the session ends

    // Sends an answer; false when that failed.
    bool Answer(Request request, int error, const Args& args, bool flagged);
    // Sends a message that is not an answer (data after one).
    bool SendData(const Bytes& message);
    // A send failed: end tells whether the line was hung up.
    Exchanged SendFailed();
    // One request-log line: the request's name, detail, "->", the outcome.
    void Log(Request request, const std::string& detail, int error, bool card);
    void Log(Request request, const std::string& detail, const std::string& outcome);
};
using ExchangeHandler = Exchanged (*)(Exchange& x, Request request, const Args& args);

// A request that is a raw message, not argument-wrapped: gives the whole
// answer message, under the handheld's lock.
using RawHandler = Bytes (*)(State& s, const Bytes& request, std::string& detail);

struct HandlerEntry {
    Handler handler = nullptr;
    ExchangeHandler exchange = nullptr;   // tried first
    RawHandler raw = nullptr;             // instead of the two above
    bool (*slow)(const Args&) = nullptr;  // real handhelds tickle before the answer
    bool endsSession = false;             // after the answer
};

// The entry of `command`, or null for a request the handheld does not know.
const HandlerEntry* FindHandler(std::uint8_t command);

// Reading a request's first argument. Every handler starts with one.
class FirstArg {
  public:
    explicit FirstArg(const Args& args)
        : arg(args.empty() ? nullptr : &args[0]), r(arg ? arg->data : NoData()) {}

    // False, with "argument size" as the error unless one is set, when the
    // argument is missing or too short.
    static bool Need(Reply& reply, bool ok);

    const Arg* arg;
    Reader r;

  private:
    static const Bytes& NoData();
};

// False, with "illegal request", on a DLP 1.0 handheld.
bool Dlp11(const Profile& p, Reply& reply);

// A date as the DLP gives it.
Bytes DlpDate(palm::PalmTime t);

// The areas' handlers.
// system_user.cpp
Reply ReadUserInfo(State&, Session&, Request, const Args&);
Reply WriteUserInfo(State&, Session&, Request, const Args&);
Reply ReadSystemInfo(State&, Session&, Request, const Args&);
Reply GetSysDateTime(State&, Session&, Request, const Args&);
Reply SetSysDateTime(State&, Session&, Request, const Args&);
Reply ReadStorageInfo(State&, Session&, Request, const Args&);
Reply ResetSystem(State&, Session&, Request, const Args&);
Reply AddSyncLogEntry(State&, Session&, Request, const Args&);
Reply BeginOperation(State&, Session&, Request, const Args&);
Reply EndConnection(State&, Session&, Request, const Args&);
Reply ReadAppPreference(State&, Session&, Request, const Args&);
Reply WriteAppPreference(State&, Session&, Request, const Args&);
Reply ReadFeature(State&, Session&, Request, const Args&);
// databases.cpp
Reply ReadDatabaseList(State&, Session&, Request, const Args&);
Reply OpenDatabase(State&, Session&, Request, const Args&);
Reply CreateDatabase(State&, Session&, Request, const Args&);
Reply CloseDatabase(State&, Session&, Request, const Args&);
Reply DeleteDatabase(State&, Session&, Request, const Args&);
Reply ReadInfoBlock(State&, Session&, Request, const Args&);   // application or sort info
Reply WriteInfoBlock(State&, Session&, Request, const Args&);  // application or sort info
Reply ReadOpenDatabaseInfo(State&, Session&, Request, const Args&);
Reply FindDatabase(State&, Session&, Request, const Args&);
Reply SetDatabaseInfo(State&, Session&, Request, const Args&);
// records_resources.cpp
Reply ReadRecord(State&, Session&, Request, const Args&);
Reply WriteRecord(State&, Session&, Request, const Args&);
Reply DeleteRecord(State&, Session&, Request, const Args&);
Reply ReadResource(State&, Session&, Request, const Args&);
Reply WriteResource(State&, Session&, Request, const Args&);
Reply DeleteResource(State&, Session&, Request, const Args&);
Reply CleanUpDatabase(State&, Session&, Request, const Args&);
Reply TidyDatabase(State&, Session&, Request, const Args&);
// card_requests.cpp
Reply CardRequest(State&, Session&, Request, const Args&);
Exchanged CardFileTransfer(Exchange&, Request, const Args&);  // file write and read
// helper_actions.cpp
Reply CallApplication(State&, Session&, Request, const Args&);
bool CallApplicationIsSlow(const Args&);
// remote_calls.cpp
Bytes RemoteCall(State& s, const Bytes& request, std::string& detail);

}  // namespace dlp
}  // namespace sim
