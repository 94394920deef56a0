/*
 * Asks for a module on a terminal: the returned chooser prints the selector's rows, reads up to
 * three answers and ends in the selector's Accept or Cancel. Both streams are captured as plain
 * pointers, so they must stay open as long as the chooser is used.
 */
#include "modhost/terminal_chooser.h"

#include <palmdata/strings.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace modhost {
namespace {

// A last line without a newline still counts; false only when the input ends with nothing read.
bool ReadLine(std::FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

ModuleChooser TerminalChooser(std::FILE* in, std::FILE* out) {
    return [in, out](ModuleSelector& s) {
        const auto& rows = s.Rows();
        std::fprintf(out, "Select module to convert:\n  %s\n", s.Request().file.c_str());
        std::fprintf(out, "     %-20s %-36s %s\n", palm::LoadString(palm::str::kModuleName).c_str(),
                     palm::LoadString(palm::str::kModuleDescription).c_str(),
                     palm::LoadString(palm::str::kModuleVersion).c_str());
        for (std::size_t i = 0; i < rows.size(); ++i)
            std::fprintf(out, "  %c%-2zu %-20s %-36s %s\n",
                         static_cast<int>(i) == s.SelectedRow() ? '*' : ' ', i + 1, rows[i].name.c_str(),
                         rows[i].description.c_str(), rows[i].version.c_str());
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::fprintf(out, "Row [%d] (add + for all following files, q to cancel): ", s.SelectedRow() + 1);
            std::fflush(out);
            std::string line;
            if (!ReadLine(in, line)) break;
            line = Trim(line);
            if (line == "q" || line == "Q") break;
            bool all = false;
            // "2+" and "2 +" both give row 2 for all following files; a lone "+" does the same
            // with the selected row.
            if (!line.empty() && line.back() == '+') {
                all = true;
                line = Trim(line.substr(0, line.size() - 1));
            }
            int row = s.SelectedRow();
            if (!line.empty()) {
                // At most four digits keep stoi in range. "3" gives index 2, while "0", "x" and
                // "12345" give -1 and use up an attempt.
                bool digits = line.size() <= 4;
                for (char c : line) digits = digits && std::isdigit(static_cast<unsigned char>(c));
                row = digits ? std::stoi(line) - 1 : -1;
            }
            if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) continue;
            // A later answer without + does not switch the flag off again.
            s.SetForAllFollowing(all || s.ForAllFollowing());
            s.SelectRow(row);
            return s.Accept();
        }
        std::fprintf(out, "\n");
        return s.Cancel();
    };
}

ModuleChooser InteractiveChooser() {
    // The question goes to stderr, so it stays out of redirected standard output.
    if (::isatty(STDIN_FILENO)) return TerminalChooser(stdin, stderr);
    return nullptr;
}

}  // namespace modhost
