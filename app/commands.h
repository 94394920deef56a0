/*
 * Fixes one integer for each command, so that code can pass a command around as a plain int. Some
 * names are the first number of a run: the command of entry i is the first number plus i, and the
 * entry is found again by subtracting.
 */
#pragma once
// Command numbers of the menus, the toolbar and the accelerators.

namespace cmd {

enum : int {
    Properties = 32789,
    ConnectionSettings = 32790,
    Download = 32791,
    Upload = 32792,
    RetrieveRom = 32793,
    DeviceInformation = 32794,
    // Entries 0 to 15 take 32795 to 32810, and the download run starts right after at 32811. The
    // run cannot grow without renumbering.
    RecentUploadFirst = 32795,    // ... 32810
    RecentDownloadFirst = 32811,  // ... 32826
    Delete = 32827,
    CardInformation = 32828,
    Refresh = 32829,
    NewFolder = 32830,
    Backup = 32831,
    Restore = 32832,
    Disconnect = 32833,
    ViewCard = 32834,
    FormatCard = 32837,
    Open = 32838,
    FilterAll = 32841,
    FilterApplications = 32842,
    FilterNonApplications = 32843,
    ToggleDetails = 32844,
    ModulesCustomize = 32850,
    SelectAll = 32851,
    ReverseSelection = 32852,
    Up = 32854,
    Rom = 32855,
    Ram = 32856,
    Views = 32857,
    Unused32858 = 32858,
    ShowConnectionOnDevice = 32859,
    SortByName = 32861,
    SortBySize = 32862,
    SortByDate = 32863,
    SortByCreator = 32864,
    ExpansionCard = 32865,
    // Slot 7 is 32873, directly below MainMemory.
    CardSlotFirst = 32866,  // ... 32873
    MainMemory = 32874,
    CopyToCard = 32875,
    CopyToMainMemory = 32876,
    ShellExtension = 32877,
    // The run covers four numbers and ends just before FilterCreator.
    AutoDisconnectNone = 32878,  // ... 32881
    FilterCreator = 32882,
    SelectFilterCreator = 32883,
    FilterType = 32884,
    SelectFilterType = 32885,
    DetectUsb = 32887,
    Paste = 57637,
    AppAbout = 57664,
    AppExit = 57665,
    Help = 57670,
    ViewToolbar = 59392,
    ViewStatusBar = 59393,
    ViewLargeIcons = 32771,
    ViewSmallIcons = 32772,
    ViewList = 32773,
    ViewDetails = 32775,
};

// These lengths must agree with the runs above: a larger value would reach into the numbers of
// other commands.
constexpr int kRecentCount = 16;
constexpr int kCardSlots = 8;

}  // namespace cmd
