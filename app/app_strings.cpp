/*
 * Turns table strings (UTF-8) and handheld bytes into QString, and QString back into handheld
 * bytes. Prompt, tip and menu text are cut from what Str returns, at a line feed or a tab; a
 * string without that separator comes back whole.
 */
#include "app_strings.h"

#include <QList>

#include "palmdata/palm_text.h"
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

QString PalmText(std::string_view bytes) {
    QString out;
    out.reserve(int(bytes.size()));
    // The unsigned loop variable matters: where char is signed, a byte such as 0xE9 would
    // otherwise arrive as a negative number.
    for (unsigned char c : bytes) out.append(QChar(char16_t(palm::PalmCharToUnicode(c))));
    return out;
}

std::string PalmBytes(const QString& text) {
    std::string out;
    out.reserve(size_t(text.size()));
    // UCS-4 joins surrogate pairs, so a character beyond U+FFFF becomes one '?' and not two.
    for (char32_t u : text.toUcs4()) {
        const int mapped = palm::UnicodeToPalmChar(u);
        out.push_back(mapped < 0 ? '?' : char(mapped));
    }
    return out;
}

QString FourCharText(std::uint32_t code) {
    // Zero means no code, and gives an empty text instead of four NUL characters.
    if (code == 0) return QString();
    const char* t = palm::FourCharToText(code);
    return PalmText(std::string_view(t, 4));
}

QString AppTitle() {
    return Str(str::kAppTitle);
}
