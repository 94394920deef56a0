#include "app_strings.h"

#include <array>

#include "palmdata/palm_types.h"

QString Str(int id) {
    return QString::fromStdString(palm::LoadString(id));
}

QString FormatStr(int id, std::initializer_list<palm::FormatArg> args) {
    return QString::fromStdString(palm::FormatString(id, args));
}

QString CommandPrompt(int id) {
    return Str(id).section(QLatin1Char('\n'), 0, 0);
}

QString CommandTip(int id) {
    QString s = Str(id);
    int nl = s.indexOf(QLatin1Char('\n'));
    return nl < 0 ? s : s.mid(nl + 1);
}

QString MenuText(int id) {
    return Str(id).section(QLatin1Char('\t'), 0, 0);
}

namespace {

// Windows-1252 for 0x80..0x9F; the rest of the upper half is Latin-1.
// 0 marks bytes the code page leaves undefined (kept as Latin-1 controls).
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

QString PalmText(std::string_view bytes) {
    QString out;
    out.reserve(int(bytes.size()));
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c < 0xA0 && kHigh[c - 0x80] != 0)
            out.append(QChar(kHigh[c - 0x80]));
        else
            out.append(QChar(char16_t(c)));
    }
    return out;
}

std::string PalmBytes(const QString& text) {
    std::string out;
    out.reserve(size_t(text.size()));
    for (QChar ch : text) {
        char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.push_back(char(u));
            continue;
        }
        char mapped = '?';
        for (size_t i = 0; i < kHigh.size(); ++i)
            if (kHigh[i] == u && u != 0) mapped = char(0x80 + i);
        out.push_back(mapped);
    }
    return out;
}

QString FourCharText(std::uint32_t code) {
    if (code == 0) return QString();
    const char* t = palm::FourCharToText(code);
    return PalmText(std::string_view(t, 4));
}

QString AppTitle() {
    return Str(57344);
}
