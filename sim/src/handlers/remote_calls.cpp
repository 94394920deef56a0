// DlpRemoteCall: a system trap run on the handheld (below OS 5). FtrGet
// fills its by-reference value, WinDrawChars records the text drawn, other
// traps answer D0 = 0. The request is a raw message, not argument-wrapped.

#include "../log_text.h"
#include "handlers.h"

namespace sim::dlp {

namespace {

// Turns a trap number and a parameter list into a simulated call and sends the parameters back
// with the result. RemoteCall parses the list, lets FtrGet or WinDrawChars act on it, then writes
// the same list out again, so a value changed in place reaches the caller. The trap's own result
// travels in D0, apart from the status in the answer's header.
constexpr std::uint16_t kTrapFtrGet = 0xA27B;
constexpr std::uint16_t kTrapWinDrawChars = 0xA220;
constexpr std::uint32_t kFtrNotFound = 0x0C01;
constexpr std::uint8_t kRemoteCallAnswer = 0xAD;

struct Param {
    bool byRef;
    std::uint8_t size;
    Bytes value;
};

// Folds the bytes big-endian, so 00 14 gives 20.
std::uint32_t ValueOf(const Bytes& b) {
    std::uint32_t v = 0;
    for (auto x : b) v = (v << 8) | x;
    return v;
}

// FtrGet(creator, number, &value); the parameters arrive last first.
std::uint32_t FtrGet(State& s, std::vector<Param>& params, std::string& detail) {
    const Param* creator = nullptr;
    const Param* number = nullptr;
    Param* value = nullptr;
    // Parameters are told apart by kind and size, not position: four bytes by reference is the
    // value, four by value the creator, two by value the number.
    for (auto& p : params) {
        if (p.byRef && p.size == 4)
            value = &p;
        else if (!p.byRef && p.size == 4)
            creator = &p;
        else if (!p.byRef && p.size == 2)
            number = &p;
    }
    if (!creator || !number || !value) return kFtrNotFound;
    const palm::FourCharCode c = ValueOf(creator->value);
    const std::uint16_t n = std::uint16_t(ValueOf(number->value));
    detail += " FtrGet creator=" + Code(c) + " number=" + std::to_string(n);
    auto it = s.features.find({c, n});
    if (it == s.features.end()) return kFtrNotFound;
    // On a miss the value stays as sent and is still echoed.
    PutU32(value->value.data(), it->second);
    detail += " value=" + Hex(it->second);
    return 0;
}

// WinDrawChars(chars, length, x, y)
void WinDrawChars(State& s, const std::vector<Param>& params, std::string& detail) {
    for (const auto& p : params)
        if (p.byRef) {
            std::string text(p.value.begin(), p.value.end());
            s.screenText.push_back(text);
            detail += " WinDrawChars text=" + Quote(text);
        }
}

}  // namespace

Bytes RemoteCall(State& s, const Bytes& request, std::string& detail) {
    Bytes answer;
    Writer w(answer);
    Reader r(request);
    r.Skip(4);
    const std::uint16_t trap = r.U16();
    r.Skip(8);
    const unsigned count = r.U16();
    // Assigns the text the trap functions append to, so it has to come first.
    detail = " trap=" + Hex(trap, 4);
    if (!s.profile.remoteCalls) {
        w.U8(kRemoteCallAnswer).U8(0).U16(palm::kDlpErrNotSupported).U16(0);
        return answer;
    }
    std::vector<Param> params;
    for (unsigned i = 0; i < count && r.Ok(); ++i) {
        Param p;
        p.byRef = r.U8() != 0;
        p.size = r.U8();
        p.value = r.Bytes(p.size);
        // An odd-sized value is followed by a pad byte: size 5 takes 2 + 5 + 1 = 8 bytes.
        if (p.size % 2) r.U8();
        params.push_back(std::move(p));
    }
    // A count larger than the data ends here, before any trap has acted.
    if (!r.Ok()) {
        w.U8(kRemoteCallAnswer).U8(0).U16(palm::kDlpErrArgumentSize).U16(0);
        return answer;
    }
    std::uint32_t d0 = 0;
    if (trap == kTrapFtrGet)
        d0 = FtrGet(s, params, detail);
    else if (trap == kTrapWinDrawChars)
        WinDrawChars(s, params, detail);
    w.U8(kRemoteCallAnswer).U8(1).U16(0).U16(0).U16(trap).U32(d0).U32(0).U16(std::uint32_t(params.size()));
    for (const auto& p : params) {
        w.U8(p.byRef ? 1 : 0).U8(p.size).Bytes(p.value);
        if (p.size % 2) w.U8(0);
    }
    return answer;
}

}  // namespace sim::dlp
