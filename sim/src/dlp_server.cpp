/*
 * Answers one desktop request per Serve call. A request is checked for size, then run through the
 * configured faults. It then goes down one of three routes: a raw handler that builds the whole
 * answer, an exchange that talks on the transport itself, or an ordinary handler whose Reply is
 * framed here. Raw and ordinary handlers run inside hh_.Locked, while logging and sending happen
 * after it returns. The returned bool tells the caller whether to go on with the session.
 */
#include "dlp_server.h"

#include <palmdata/strings.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "transport.h"
#include "wire.h"

namespace sim {

namespace {

using dlp::Arg;
using dlp::Args;
using dlp::Request;

constexpr std::uint8_t kAnswerBit = 0x80;

// Answer argument: short below 256 bytes, medium below 65536, else long.
void PutArg(Bytes& out, std::uint8_t id, const Bytes& data) {
    // The top bits of the id byte tell the reader how wide the length is. 300 bytes of data give
    // id|0x80, a zero byte and 300 as 16 bits; 40 bytes give just id and 40.
    Writer w(out);
    if (data.size() < 256) {
        w.U8(id).U8(std::uint32_t(data.size()));
    } else if (data.size() < 65536) {
        w.U8(id | 0x80).U8(0).U16(std::uint32_t(data.size()));
    } else {
        w.U8(id | 0xC0).U8(0).U32(std::uint32_t(data.size()));
    }
    w.Bytes(data);
}

// The header is four bytes: command with the answer bit, argument count, 16-bit error. Command
// 0x12 failing with error 5 and no arguments starts 0x92, 0, then 5 as 16 bits.
Bytes BuildAnswer(std::uint8_t command, int error, const Args& args) {
    Bytes out;
    Writer w(out);
    w.U8(command | kAnswerBit).U8(std::uint32_t(args.size())).U16(std::uint32_t(error));
    for (const auto& a : args) PutArg(out, a.id, a.data);
    return out;
}

// Request arguments: short (id, 8-bit length), medium (id|0x80, 0,
// 16-bit length), long (id|0x40, 0, 32-bit length).
bool ParseArgs(const Bytes& request, Args& args) {
    // Appends to args, which the caller passes in empty. After a false return args may hold the
    // arguments read so far, so it must not be used.
    Reader r(request);
    r.U8();
    const unsigned count = r.U8();
    for (unsigned i = 0; i < count && r.Ok(); ++i) {
        const std::uint8_t b = r.U8();
        std::size_t length;
        if (b & 0x80) {
            r.U8();
            length = r.U16();
        } else if (b & 0x40) {
            r.U8();
            length = r.U32();
        } else {
            length = r.U8();
        }
        // The length comes from the desktop, so it is checked against the request before that many
        // bytes are taken.
        if (!r.Need(length)) return false;
        args.push_back({std::uint8_t(b & 0x3F), r.Bytes(length)});
    }
    return r.Ok();
}

// Log text only: the number, followed by the English message when the string table has one. Card
// errors are shifted by kCardFileErrorBase before the lookup, so the same small number can give
// another text when card is set.
std::string ErrorText(int error, bool card) {
    if (error == 0) return "0";
    const int id = palm::DlpErrorStringId(card ? -(palm::kCardFileErrorBase + error) : -error);
    std::string text = id ? palm::LoadString(id, palm::Language::English) : std::string();
    return std::to_string(error) + (text.empty() ? "" : " " + text);
}

// To be called right after a failed Send, to tell a desktop that hung up from another send
// failure.
SessionEnd SendFailure(const Transport& transport) {
    return transport.HungUp() ? SessionEnd::HungUp : SessionEnd::SendFailed;
}

}  // namespace

namespace dlp {

bool Exchange::Answer(Request request, int error, const Args& args, bool flagged) {
    return transport.Send(BuildAnswer(std::uint8_t(request), error, args), flagged);
}

// Data messages carry no error flag; only answers can be flagged by the fault option.
bool Exchange::SendData(const Bytes& message) {
    return transport.Send(message, false);
}

// Lets an exchange handler set the session's end and leave in one statement: return SendFailed().
Exchanged Exchange::SendFailed() {
    end = SendFailure(transport);
    return Exchanged::Ended;
}

void Exchange::Log(Request request, const std::string& detail, int error, bool card) {
    Log(request, detail, ErrorText(error, card));
}

void Exchange::Log(Request request, const std::string& detail, const std::string& outcome) {
    shared.Log(RequestText(std::uint8_t(request)) + detail + " -> " + outcome);
}

}  // namespace dlp

// A slow handheld: tickles keep the desktop waiting when asked for.
void DlpServer::DelayAnswer() {
    // With a 5 s delay and a 2 s tickle interval this sleeps 2, tickles, sleeps 2, tickles, then
    // sleeps 1. Without tickles it is one sleep of the full delay, and stop is looked at only
    // between sleeps.
    const Faults& f = options_.faults;
    const auto until = std::chrono::steady_clock::now() + f.answerDelay;
    while (std::chrono::steady_clock::now() < until && !shared_.stop) {
        auto step = until - std::chrono::steady_clock::now();
        if (f.tickleInterval.count() > 0)
            step = std::min<std::chrono::steady_clock::duration>(step, f.tickleInterval);
        std::this_thread::sleep_for(step);
        // The second time check drops the tickle once the delay is over, as the answer itself
        // follows at once.
        if (f.tickleInterval.count() > 0 && std::chrono::steady_clock::now() < until) transport_.Tickle();
    }
}

bool DlpServer::Serve(const Bytes& request, SessionEnd& end) {
    // Counts from 1 and includes requests that are too short, so a fault set to 3 hits the third
    // message received. Zero turns such a fault off.
    ++requestNumber_;
    const Faults& f = options_.faults;
    if (request.size() < 2) {
        shared_.Log("Invalid size=" + std::to_string(request.size()) + " -> ignored");
        return true;
    }
    const std::uint8_t command = request[0];
    if (f.hangUpAtRequest > 0 && requestNumber_ == f.hangUpAtRequest) {
        shared_.Log(dlp::RequestText(command) + " -> hung up");
        end = SessionEnd::HungUp;
        return false;
    }
    if (f.answerDelay.count() > 0) DelayAnswer();
    const bool errorFlag = f.errorFlagOnAnswer > 0 && requestNumber_ == f.errorFlagOnAnswer;
    const dlp::HandlerEntry* entry = dlp::FindHandler(command);

    // Raw handlers get the request before ParseArgs has seen it, and bring their own header. The
    // error for the log is therefore read back from bytes 2 and 3 of the answer.
    if (entry && entry->raw) {
        std::string detail;
        Bytes answer = hh_.Locked([&](State& s) { return entry->raw(s, request, detail); });
        const int error = answer.size() >= 4 ? (answer[2] << 8) | answer[3] : 0;
        shared_.Log(dlp::RequestText(command) + detail + " -> " + ErrorText(error, false));
        if (!transport_.Send(answer, errorFlag)) {
            end = SendFailure(transport_);
            return false;
        }
        return true;
    }

    Args args;
    if (!ParseArgs(request, args)) {
        shared_.Log(dlp::RequestText(command) + " malformed -> " + ErrorText(palm::kDlpErrBadWrapper, false));
        return transport_.Send(BuildAnswer(command, palm::kDlpErrBadWrapper, {}), errorFlag);
    }

    if (entry && entry->exchange) {
        // x refers to this call's end, so an exchange can set the reason itself. NotHere means it
        // did not take the request, which then falls through to the ordinary handler below.
        dlp::Exchange x{hh_, session_, transport_, shared_, errorFlag, end};
        const dlp::Exchanged done = entry->exchange(x, Request(command), args);
        if (done != dlp::Exchanged::NotHere) return done == dlp::Exchanged::More;
    }

    // Real handhelds keep the desktop waiting with a tickle during slow work.
    if (options_.longOperationTickle.count() > 0 && entry && entry->slow && entry->slow(args))
        transport_.Tickle();
    dlp::Reply reply;
    if (entry && entry->handler) {
        reply = hh_.Locked([&](State& s) { return entry->handler(s, session_, Request(command), args); });
        // An answer with an error carries no arguments, even if the handler had filled some before
        // failing.
        if (reply.error) reply.args.clear();
    } else {
        reply.error = palm::kDlpErrIllegalRequest;
    }
    shared_.Log(dlp::RequestText(command) + reply.detail + " -> " + ErrorText(reply.error, reply.card));
    // Comes after Locked has returned, because Changed takes the handheld's mutex itself. It also
    // comes before the send, so the change is noted even when the desktop is gone.
    if (reply.changed) hh_.Changed();
    if (!transport_.Send(BuildAnswer(command, reply.error, reply.args), errorFlag)) {
        end = SendFailure(transport_);
        return false;
    }
    // The desktop gets its answer first; only then does the session end.
    if (entry && entry->endsSession) {
        end = SessionEnd::EndConnection;
        return false;
    }
    return true;
}

}  // namespace sim
