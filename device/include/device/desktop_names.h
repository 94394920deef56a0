#pragma once
// File names for databases saved together into one desktop or card folder
// (a download of several, a backup, a copy to the card). DesktopFileName
// gives names that differ only in the characters it replaces ("To Do" and
// "To_Do", "Café" and "Cafè") one file name; saved one after the other, the
// second would replace the first. Here the first keeps that name and each
// further one gets the first free numbered form, "To_Do (2).PDB". Names
// compare without regard to case: the folder may be on a file system that
// ignores it (a card, a memory stick).

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "device/row_item.h"

namespace device {

class DesktopNames {
  public:
    // A name no database may take: a file already in the folder that stays.
    void Reserve(std::string_view fileName);
    bool IsTaken(std::string_view fileName) const;

    // The file name of `row`, taken from now on: the name it got before (the
    // same row, by index and name, saved twice goes to one file), else `preferred` (empty:
    // DesktopFileName(row)) when free, else the first free "stem (n).ext".
    std::string Assign(const RowItem& row, const std::string& preferred = {});

  private:
    std::set<std::string> taken_;               // folded to lower case
    std::map<std::string, std::string> given_;  // database name -> file name
};

}  // namespace device
