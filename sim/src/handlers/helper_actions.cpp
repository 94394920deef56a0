// DlpCallApplication, and the actions of the on-device helper (creator
// sVFS): the ROM's place and bytes, and the card requests with the DLP
// argument and answer blocks. A new action is one function and one row of
// kHelperActions.

#include <sim/palmos.h>

#include <algorithm>

#include "../log_text.h"
#include "../palmos/system_errors.h"
#include "handlers.h"

namespace sim::dlp {

namespace {

// What a helper action gives back: a result code (0, or 0x2A00 + a card
// error) and the answer block.
struct HelperReply {
    std::uint32_t result = 0;
    Bytes answer;
    std::string& detail;
    bool& changed;
};

using HelperAction = void (*)(State& s, Session& session, std::uint16_t action, const Bytes& data,
                              HelperReply& out);

constexpr std::uint16_t kActionRomInfo = 240;
constexpr std::uint16_t kActionRomRead = 241;
constexpr std::uint16_t kActionCardMove = 32;
constexpr std::uint16_t kActionCardImport = 65;
constexpr std::uint16_t kActionCardExport = 66;
constexpr std::uint16_t kActionCardFormat = 84;
constexpr std::uint16_t kActionCardLast = 92;

constexpr std::uint32_t kRomReadMax = 32768;
// The answer block must leave room for the answer's own header.
constexpr std::size_t kMaxHelperAnswer = 65535 - 32;

std::uint32_t CardResult(int cardError) {
    return std::uint32_t(palm::kCardFileErrorBase + cardError);
}

void RomInfo(State& s, Session&, std::uint16_t, const Bytes&, HelperReply& out) {
    const Profile& p = s.profile;
    Writer(out.answer).U32(p.romStart).U32(p.helperReportedRomSize ? p.helperReportedRomSize : p.romSize);
}

// At most kRomReadMax bytes, up to the ROM's real end (past the size an
// OS 3.0 helper reports); nothing outside the ROM.
void RomRead(State& s, Session&, std::uint16_t, const Bytes& data, HelperReply& out) {
    const Profile& p = s.profile;
    Reader r(data);
    const std::uint32_t address = r.U32();
    std::uint32_t length = std::min<std::uint32_t>(r.U32(), kRomReadMax);
    out.detail += " address=" + Hex(address, 8) + " length=" + std::to_string(length);
    const bool inside = address >= p.romStart && address - p.romStart < s.rom.size();
    if (!r.Ok() || (length != 0 && !inside)) {
        out.result = palmos::kSysErrParamErr;
        return;
    }
    if (length == 0) return;
    const std::size_t from = address - p.romStart;
    length = std::uint32_t(std::min<std::size_t>(length, s.rom.size() - from));
    out.answer.assign(s.rom.begin() + std::ptrdiff_t(from), s.rom.begin() + std::ptrdiff_t(from + length));
}

void CardAction(State& s, Session& session, std::uint16_t action, const Bytes& data, HelperReply& out) {
    if (!s.profile.cardSupport) {
        out.result = CardResult(kCardUnimplemented);
        return;
    }
    CardService::Result cr = session.cards.Handle(s, action, data, true);
    out.detail += cr.detail;
    out.changed = cr.changed;
    out.result = cr.error ? CardResult(cr.error) : 0;
    if (!cr.error) out.answer = std::move(cr.answer);
}

struct HelperActionRange {
    std::uint16_t first, last;
    HelperAction run;
};

constexpr HelperActionRange kHelperActions[] = {
    {kActionRomInfo, kActionRomInfo, RomInfo},
    {kActionRomRead, kActionRomRead, RomRead},
    {kActionCardMove, kActionCardMove, CardAction},
    {kActionCardImport, kActionCardLast, CardAction},
};

// Actions a real helper takes long for (the handheld tickles first).
constexpr std::uint16_t kSlowActions[] = {kActionRomRead, kActionCardFormat, kActionCardImport,
                                          kActionCardExport};

void RunHelperAction(State& s, Session& session, std::uint16_t action, const Bytes& data, HelperReply& out) {
    out.detail += " action=" + std::to_string(action);
    for (const auto& a : kHelperActions)
        if (action >= a.first && action <= a.last) {
            a.run(s, session, action, data, out);
            return;
        }
    out.result = CardResult(kCardUnimplemented);
}

// The installed helper's own code, launched with the call-application
// launch code and the desktop's block; its reply is the answer.
constexpr std::uint64_t kHelperBudget = 200'000'000;

void RunHelperCode(State& s, Session& session, const Database& app, std::uint16_t action, const Bytes& data,
                   HelperReply& out) {
    LaunchRequest request;
    request.database = app.name;
    request.launchCode = kLaunchCallApplication;
    request.action = action;
    request.block = data;
    request.budget = kHelperBudget;
    request.cards = &session.cards;
    LaunchResult r = LaunchApplication(s, request);
    out.detail += " action=" + std::to_string(action) + " code";
    if (r.changed) out.changed = true;
    if (r.end != LaunchResult::End::Returned) {
        out.detail += std::string(" failed: ") + LaunchEndText(r.end) + ": " + r.message;
        out.result = CardResult(kCardGeneric);
        return;
    }
    if (!r.replied) {  // the handheld's "unknown request" answer
        out.detail += " no reply";
        out.result = CardResult(kCardUnimplemented);
        return;
    }
    out.result = r.replyResult;
    out.answer = std::move(r.replyData);
}

bool HelperRunsCode(const State& s, const Database& app) {
    return !s.profile.helperBuiltin && HasProgramCode(app) && !IsBuiltInHelperStub(app);
}

}  // namespace

// Two forms: DLP 1.0 (first argument id: creator, action, length) and
// later (second id: creator, type, action, 32-bit length, 8 reserved).
Reply CallApplication(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    if (args.empty()) {
        reply.error = palm::kDlpErrArgumentMissing;
        return reply;
    }
    Reader r(args[0].data);
    const bool dlp10Form = args[0].id == kArgFirst;
    palm::FourCharCode creator = r.U32(), type = palm::kTypeApplication;
    std::uint16_t action;
    std::size_t length;
    if (dlp10Form) {
        action = r.U16();
        length = r.U16();
    } else {
        type = r.U32();
        action = r.U16();
        length = r.U32();
        r.Skip(8);
    }
    if (!r.Ok()) {
        reply.error = palm::kDlpErrArgumentSize;
        return reply;
    }
    Bytes data = r.Bytes(std::min(length, r.Left()));
    reply.detail = " creator=" + Code(creator) + " type=" + Code(type);
    const Database* app = nullptr;
    for (const auto& db : s.databases)
        if (db.creator == creator && db.type == type) app = &db;
    if (!app) {
        reply.detail += " action=" + std::to_string(action);
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    HelperReply out{0, {}, reply.detail, reply.changed};
    if (creator == palm::kCreatorHelper && type == palm::kTypeApplication) {
        if (HelperRunsCode(s, *app))
            RunHelperCode(s, session, *app, action, data, out);
        else
            RunHelperAction(s, session, action, data, out);
        if (out.answer.size() > kMaxHelperAnswer) out.answer.resize(kMaxHelperAnswer);
    } else {
        reply.detail += " action=" + std::to_string(action);
    }
    if (out.result) reply.detail += " result=" + Hex(out.result);
    Bytes answer;
    Writer w(answer);
    if (dlp10Form) {
        w.U16(action).U16(out.result).U16(std::uint32_t(out.answer.size())).Bytes(out.answer);
    } else {
        w.U32(out.result).U32(std::uint32_t(out.answer.size())).Zeros(8).Bytes(out.answer);
    }
    reply.args.push_back({kArgFirst, answer});
    return reply;
}

// Looks at the action without checking the rest of the request: the tickle
// goes out before the request is served.
bool CallApplicationIsSlow(const Args& args) {
    if (args.empty() || args[0].data.size() < 10) return false;
    const std::size_t at = args[0].id == kArgFirst ? 4 : 8;
    const unsigned action = (args[0].data[at] << 8) | args[0].data[at + 1];
    return std::find(std::begin(kSlowActions), std::end(kSlowActions), action) != std::end(kSlowActions);
}

}  // namespace sim::dlp
