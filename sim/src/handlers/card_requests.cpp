// The DLP card requests: all but file write and read give one answer from
// the card service; those two move their data outside the answer.

#include <algorithm>

#include "../internal.h"
#include "../log_text.h"
#include "../transport.h"
#include "handlers.h"

namespace sim::dlp {

namespace {

// A DLP file read sends its data in messages of at most this size.
constexpr std::size_t kReadChunk = 32768;

Exchanged Result(bool more) {
    return more ? Exchanged::More : Exchanged::Ended;
}

}  // namespace

Reply CardRequest(State& s, Session& session, Request request, const Args& args) {
    Reply reply;
    // File write and read come here only when the handheld has no DLP card
    // requests at all.
    if (!s.profile.dlpCardRequests || request == Request::CardFileWrite || request == Request::CardFileRead) {
        reply.error = palm::kDlpErrIllegalRequest;
        return reply;
    }
    const Arg* a0 = FirstArg(args).arg;
    CardService::Result cr = session.cards.Handle(s, int(request), a0 ? a0->data : Bytes{}, false);
    reply.card = true;
    reply.error = cr.error;
    reply.detail = cr.detail;
    reply.changed = cr.changed;
    if (request == Request::CardFolderEnumerate && session.options.faults.endlessListings &&
        cr.answer.size() >= 4 && cr.answer[0] == 0xFF && cr.answer[1] == 0xFF && cr.answer[2] == 0xFF &&
        cr.answer[3] == 0xFF)
        std::fill(cr.answer.begin(), cr.answer.begin() + 4, std::uint8_t{0});  // start over, never stop
    if (cr.error == 0 && !cr.answer.empty()) reply.args.push_back({kArgFirst, cr.answer});
    return reply;
}

// Write: an empty answer accepts the data, the raw data follows, then the
// final answer. Read: an answer with the count, then the data.
Exchanged CardFileTransfer(Exchange& x, Request request, const Args& args) {
    if (!x.handheld.Locked([](State& s) { return s.profile.dlpCardRequests; })) return Exchanged::NotHere;
    FirstArg in(args);
    const std::uint32_t ref = in.r.U32();
    const std::uint32_t length = in.r.U32();
    const std::string detail = " ref=" + Hex(ref) + " length=" + std::to_string(length);
    if (!in.r.Ok()) {
        x.Log(request, detail, palm::kDlpErrArgumentSize, false);
        return Result(x.Answer(request, palm::kDlpErrArgumentSize, {}, x.errorFlag));
    }
    CardService& cards = x.session.cards;
    if (request == Request::CardFileWrite) {
        const int check = cards.CheckWritable(ref);
        if (check) {
            x.Log(request, detail, check, true);
            return Result(x.Answer(request, check, {}, x.errorFlag));
        }
        if (!x.Answer(request, 0, {}, x.errorFlag)) return x.SendFailed();
        Bytes data;
        const RecvStatus st = x.transport.ReceiveRaw(length, data, x.shared.options.idleTimeout);
        if (st != RecvStatus::Ok) {
            x.Log(request, detail, "no data");
            x.end = st == RecvStatus::Timeout ? SessionEnd::IdleTimeout : SessionEnd::LineClosed;
            return Exchanged::Ended;
        }
        const int error = x.handheld.Locked([&](State& s) { return cards.Write(s, ref, data); });
        x.Log(request, detail, error, true);
        if (!error) x.handheld.Changed();
        return Result(x.Answer(request, error, {}, false));
    }
    Bytes data;
    const int error = x.handheld.Locked([&](State& s) { return cards.Read(s, ref, length, data); });
    x.Log(request, detail, error, true);
    if (error) return Result(x.Answer(request, error, {}, x.errorFlag));
    Bytes count;
    Writer(count).U32(std::uint32_t(data.size()));
    if (!x.Answer(request, 0, {{kArgFirst, count}}, x.errorFlag)) return x.SendFailed();
    for (std::size_t off = 0; off < data.size();) {
        const std::size_t n = std::min<std::size_t>(kReadChunk, data.size() - off);
        if (!x.SendData(Bytes(data.begin() + std::ptrdiff_t(off), data.begin() + std::ptrdiff_t(off + n))))
            return x.SendFailed();
        off += n;
    }
    return Exchanged::More;
}

}  // namespace sim::dlp
